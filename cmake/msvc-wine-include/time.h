/* Wine's <time.h>, and struct timespec, which libc++'s <ctime> names. */
#pragma once
#include_next <time.h>

#if !defined(_TIMESPEC_DEFINED)
#  define _TIMESPEC_DEFINED
struct timespec
{
    time_t tv_sec;
    long tv_nsec;
};
#endif
