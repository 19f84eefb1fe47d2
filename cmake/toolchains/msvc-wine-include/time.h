/* Wine's <time.h>, with what the UCRT's has beside it: struct timespec,
   which libc++'s <ctime> names, and the inline localtime_s. */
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

static __inline errno_t localtime_s(struct tm* tm, const time_t* time)
{
    return _localtime64_s(tm, time);
}
