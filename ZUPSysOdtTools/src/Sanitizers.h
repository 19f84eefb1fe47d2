#pragma once

// ThreadSanitizer, which runs a signal's handler at its own safe points and
// does not see the C library's stream lock.
#if defined(__SANITIZE_THREAD__)
#  define ZUPSYSODT_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define ZUPSYSODT_TSAN 1
#  endif
#endif
