// Starts a copy of the running test program (self, its argv[0]) with
// arguments, its standard handles this one's, and waits for it to end
// where wait: the child process that a check program starts. A copy that
// does not start says so on standard error, in place of what it would
// have written.
#ifndef ZUPSYSODTTOOLS_TESTS_SYSTEM_STARTCOPY_H
#define ZUPSYSODTTOOLS_TESTS_SYSTEM_STARTCOPY_H

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/wait.h>
#  include <unistd.h>
#endif

inline void StartCopy(const char* self,
                      const std::vector<std::string>& arguments, bool wait)
{
#if defined(_WIN32)
    std::string command = std::string("\"") + self + "\"";
    for (const std::string& argument : arguments)
        command += " \"" + argument + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process)) {
        if (wait)
            WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        std::fprintf(stderr, "copy not started: error %lu\n",
                     static_cast<unsigned long>(GetLastError()));
    }
#else
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(self, argv.data());
        std::fprintf(stderr, "copy not started: errno %d\n", errno);
        _exit(127);
    }
    if (child < 0)
        std::fprintf(stderr, "copy not started: errno %d\n", errno);
    int status = 0;
    if (child > 0 && wait)
        waitpid(child, &status, 0);
#endif
}

#endif
