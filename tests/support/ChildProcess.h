// Test helper: run a piece of code in a child process (a GoogleTest death
// test) with its standard output sent somewhere the parent can read.
#ifndef ZUPSYSODTTOOLS_TESTS_CHILDPROCESS_H
#define ZUPSYSODTTOOLS_TESTS_CHILDPROCESS_H

#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace zupsysodt_test {

// Ends the process at once, without flushing stdio buffers. On Linux the
// system call itself: sanitizers intercept _exit and may flush on the way.
[[noreturn]] inline void EndAtOnce(int code)
{
#if defined(__linux__)
    syscall(SYS_exit_group, code);
#endif
    _exit(code);
}

// Runs body in a child whose stdout is a pipe (on Windows, where the child
// is a new process started from the test program, a file) and returns what
// reached it. The child ends with _exit(0) after body unless body ends it
// first; it must end with code 0.
inline std::string ChildOutput(void (*body)())
{
    std::fflush(stdout);
#if defined(_WIN32)
    const std::string path =
        std::string(
            testing::UnitTest::GetInstance()->current_test_info()->name()) +
        ".child-output";
    EXPECT_EXIT(
        {
            const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC,
                                 _S_IREAD | _S_IWRITE);
            _dup2(fd, 1);
            _close(fd);
            body();
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string text;
    if (std::FILE* const in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            text.append(chunk, got);
        std::fclose(in);
    }
    std::remove(path.c_str());
    return text;
#else
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    EXPECT_EXIT(
        {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            body();
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    return text;
#endif
}

} // namespace zupsysodt_test

#endif
