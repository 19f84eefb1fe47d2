// Test helper (POSIX): what the host-state suites share: which sanitizer
// the build has, the skip of host states that stdio alone writes, and
// reading a child's output to its end.
#ifndef ZUPSYSODTTOOLS_TESTS_HOSTSTATES_H
#define ZUPSYSODTTOOLS_TESTS_HOSTSTATES_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include <unistd.h>

#include "BuildFeatures.h" // the library's own

// AddressSanitizer's fake stacks (detect_stack_use_after_return, which the
// linux-asan preset needs) are not safe for signal handlers: one that lands
// while a frame is being given one may be given the same, and writes over
// the interrupted call's locals (seen: a line taken off the list of lines
// handed over, and lost, only with fake stacks on).
#if defined(__SANITIZE_ADDRESS__)
#  define ZUPSYSODT_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ZUPSYSODT_ASAN 1
#  endif
#endif
#if defined(ZUPSYSODT_ASAN)
#  include <sanitizer/asan_interface.h>
#endif

// Built with ZUPSYSODTTOOLS_STDIO_OUTPUT, the library writes through stdio
// alone, as on a C library whose FILE it cannot share: the host states
// that stdio itself does not come through whole are stdio's, and the tests
// of them are left out.
#if defined(ZUPSYSODT_STDIO_OUTPUT)
#  define ZUPSYSODT_NEEDS_SHARED_BUFFER()                                      \
    GTEST_SKIP() << "stdio alone writes the line: this host state is stdio's"
#else
#  define ZUPSYSODT_NEEDS_SHARED_BUFFER() static_cast<void>(0)
#endif

namespace zupsysodt_test {

// ThreadSanitizer runs a handler only once the call that the signal
// interrupted has returned, and its own exit handler flushes every stream
// under the stream's lock.
#if defined(ZUPSYSODT_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Where the library learns what a write that a signal's handler
// interrupted had sent (x86-64 Linux) a line never comes twice. Elsewhere,
// and under ThreadSanitizer, a handler that runs as the write's system call
// returns finds the write not counted yet, and its check sends it again.
#if defined(ZUPSYSODT_OWN_WRITEV)
constexpr bool kInterruptedWritesCounted = true;
#else
constexpr bool kInterruptedWritesCounted = false;
#endif

inline bool FakeStacks()
{
#if defined(ZUPSYSODT_ASAN)
    return __asan_get_current_fake_stack() != nullptr;
#else
    return false;
#endif
}

// All that comes from fd until its end.
inline std::string ReadAll(int fd)
{
    std::string text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 ||
           (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

} // namespace zupsysodt_test

#endif
