// Writes result lines for the tests that watch a whole process:
//   line_writer <count> [--progress | --one-group | --why] [--exit CODE |
//                        --raise SIGNAL | --hang | --leave-holder |
//                        --clean-up | --sizes ARGS...]
// An empty line comes before every third result line (none with
// --one-group); every fifth check fails, so the exit code is 1 from five
// lines on. --progress writes a progress display ("copying N%\r") before
// each result line, on its line; --why writes a line of output before each
// result line and, before each failure, why on standard error, in text that
// every report must escape ("|", "<script>", "]]>", a lone CR).
// After the lines: --exit ends with CODE (on Windows an exception code,
// such as 0xC0000005, may be given); --raise ends by the signal; --hang
// waits for ever; --leave-holder starts a copy of itself that keeps
// standard output open for a minute, and ends; --clean-up waits until it is
// asked to end (SIGTERM, on Windows CTRL_BREAK_EVENT), then reports one more
// check, "cleanup after SIGTERM", as a program that a time-out cuts short
// does; --sizes prints how many characters each of ARGS holds.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StartCopy.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t askedToEnd = 0;

#if defined(_WIN32)
BOOL WINAPI OnControl(DWORD)
{
    askedToEnd = 1;
    return TRUE;
}
#endif

int CleanUp()
{
    std::fflush(stdout);
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnControl, TRUE);
    for (int i = 0; i < 60000 && askedToEnd == 0; ++i)
        Sleep(1);
#else
    struct sigaction action
    {
    };
    action.sa_handler = [](int) { askedToEnd = 1; };
    sigaction(SIGTERM, &action, nullptr);
    for (int i = 0; i < 60000 && askedToEnd == 0; ++i)
        usleep(1000);
#endif
    ZUPSysOdtEvaluateSuccessReturnedCode("cleanup after SIGTERM");
    return ZUPSysOdtEvaluateFinalReturnCode();
}

[[noreturn]] void Hang(unsigned seconds)
{
    std::fflush(stdout);
#if defined(_WIN32)
    Sleep(seconds * 1000);
#else
    sleep(seconds);
#endif
    std::exit(0);
}

// A copy of this program that holds standard output open after this one
// has ended, as a stray grandchild of a check program would.
void LeaveHolder(const char* self)
{
    std::fflush(stdout);
    StartCopy(self, {"0", "--hang"}, false);
}

} // namespace

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
    const bool progress = argc > 2 && std::strcmp(argv[2], "--progress") == 0;
    const bool oneGroup = argc > 2 && std::strcmp(argv[2], "--one-group") == 0;
    const bool why = argc > 2 && std::strcmp(argv[2], "--why") == 0;
    const int ending = progress || oneGroup || why ? 3 : 2;
    for (long i = 0; i < count; ++i) {
        if (i % 3 == 2 && !oneGroup)
            ZUPSysOdtNewLine();
        if (progress) {
            std::printf("copying 50%%\rcopying 100%%\r");
            std::fflush(stdout);
        }
        if (why) {
            std::printf("output before line %ld\n", i);
            std::fflush(stdout);
            if (i % 5 == 4) {
                std::fprintf(stderr,
                             "why line %ld fails: a|b <script>x</script> ]]> "
                             "half\rway\n",
                             i);
            }
        }
        ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "line %ld", i);
    }
    const char* what = argc > ending ? argv[ending] : "";
    const char* value = argc > ending + 1 ? argv[ending + 1] : "0";
    if (std::strcmp(what, "--exit") == 0) {
        const unsigned long code = std::strtoul(value, nullptr, 0);
        std::fflush(stdout);
#if defined(_WIN32)
        ExitProcess(static_cast<UINT>(code));
#else
        std::exit(static_cast<int>(code));
#endif
    }
    if (std::strcmp(what, "--raise") == 0) {
        const int signal = std::atoi(value);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    if (std::strcmp(what, "--hang") == 0)
        Hang(60);
    if (std::strcmp(what, "--leave-holder") == 0)
        LeaveHolder(argv[0]);
    if (std::strcmp(what, "--clean-up") == 0)
        return CleanUp();
    if (std::strcmp(what, "--sizes") == 0) {
        for (int i = ending + 1; i < argc; ++i)
            std::printf("argument %d: %zu characters\n", i - ending,
                        std::strlen(argv[i]));
    }
    return ZUPSysOdtEvaluateFinalReturnCode();
}
