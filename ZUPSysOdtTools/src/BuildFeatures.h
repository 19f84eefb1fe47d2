#pragma once

// What of the library a build has, for the library and its tests.

// ThreadSanitizer, which runs a signal's handler at its own safe points and
// does not see the C library's stream lock.
#if defined(__SANITIZE_THREAD__)
#  define ZUPSYSODT_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define ZUPSYSODT_TSAN 1
#  endif
#endif

// The library makes the write's system call itself (WriteCallX86_64.cpp) on
// x86-64 Linux, except under ThreadSanitizer, which must see a call that
// blocks; elsewhere the C library does (WriteCallPortable.cpp).
#if defined(__x86_64__) && defined(__linux__) && !defined(ZUPSYSODT_TSAN)
#  define ZUPSYSODT_OWN_WRITEV 1
#endif
