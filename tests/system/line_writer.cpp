// Writes result lines for the tests that watch a whole process:
//   line_writer <count> [--exit CODE | --raise SIGNAL]
// An empty line comes before every third result line; every fifth check
// fails, so the exit code is 1 from five lines on. --exit ends with CODE
// instead (on Windows an exception code, such as 0xC0000005, may be given);
// --raise ends by the signal.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#endif

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
    for (long i = 0; i < count; ++i) {
        if (i % 3 == 2)
            ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "line %ld", i);
    }
    if (argc == 4 && std::strcmp(argv[2], "--exit") == 0) {
        const unsigned long code = std::strtoul(argv[3], nullptr, 0);
        std::fflush(stdout);
#if defined(_WIN32)
        ExitProcess(static_cast<UINT>(code));
#else
        std::exit(static_cast<int>(code));
#endif
    }
    if (argc == 4 && std::strcmp(argv[2], "--raise") == 0) {
        const int signal = std::atoi(argv[3]);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return ZUPSysOdtEvaluateFinalReturnCode();
}
