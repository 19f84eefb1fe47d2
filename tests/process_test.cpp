// What reaches standard output when a process ends at once, and what the
// library does when standard output cannot be written.
#include "support/ChildProcess.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kOk;
using zupsysodt_test::Line;
using zupsysodt_test::MoveFd;
using zupsysodt_test::Native;
using zupsysodt_test::StdoutCapture;

const std::string kReachedLine = Line("reached", kOk);

TEST(Flush, ResultLineReachesThePipeWhenTheProcessEndsAtOnce)
{
    const std::string got = ChildOutput([] {
        ZUPSysOdtEvaluateSuccessReturnedCode("reached");
        EndAtOnce(0);
    });
    EXPECT_EQ(got, Native(kReachedLine));
}

// An empty line waits for the next result line where stdio keeps it: a
// fully buffered byte stream already written to. On a stream nothing was
// written to yet (its orientation not yet chosen) it goes out at once, so
// that the host can still print wide text; through stdio alone it waits
// there too. Ending the process at once flushes no stdio buffer.
#if !defined(_WIN32)
bool freshStdout = false;
#endif

TEST(Flush, EmptyLineAloneIsFlushedOnlyWhereStdioWouldNotKeepIt)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "The Windows C runtime (msvcrt.dll, and Wine's) flushes its "
           "streams when it is unloaded at process exit, even after "
           "_exit.";
#else
    const struct
    {
        const char* what;
        bool fresh;
        std::string got;
    } cases[] = {
        {"a fully buffered stream written to before", false, ""},
#  if defined(ZUPSYSODT_STDIO_OUTPUT)
        {"a fresh stream, not yet oriented", true, ""},
#  else
        {"a fresh stream, not yet oriented", true, "\n"},
#  endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshStdout = c.fresh;
        const std::string got = ChildOutput([] {
            if (freshStdout) {
                stdout = fdopen(1, "w");
            } else {
                // Fully buffered, as stdout to a pipe is (the test may run
                // on a terminal), and written to (oriented).
                std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
                std::fwide(stdout, -1);
            }
            ZUPSysOdtNewLine();
            EndAtOnce(0);
        });
        EXPECT_EQ(got, c.got);
    }
#endif
}

TEST(Flush, OnlyResultLinesFlush)
{
    StdoutCapture capture;
    // Stdout keeps the buffering it chose for its first destination (line
    // buffered on a terminal): make it fully buffered, so that only a flush
    // moves bytes. glibc and msvcrt take a new buffer on a stream in use.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    ZUPSysOdtNewLine();
    ZUPSysOdtNewLine();
#if defined(_WIN32)
    // Not checked here: Wine's msvcrt.dll flushes a buffered stream itself
    // when fputc puts a newline into a buffer that already holds text.
#else
    EXPECT_EQ(capture.BytesReached(), 0);
#endif
    ZUPSysOdtEvaluateSuccessReturnedCode("reached");
    const std::string expected = Native("\n\n" + kReachedLine);
    EXPECT_EQ(capture.BytesReached(), static_cast<long long>(expected.size()));
    EXPECT_EQ(capture.Finish(), expected);
}

TEST(Flush, EmptyLineGoesOutWithTheNextResultLine)
{
    const std::string got = ChildOutput([] {
        ZUPSysOdtNewLine();
        ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateSuccessReturnedCode("reached");
        EndAtOnce(0);
    });
    EXPECT_EQ(got, Native("\n\n" + kReachedLine));
}

// Every call with output that cannot be written: counts the results that are
// not as documented, and the calls that changed errno.
int WrongResultsWhileWritesFail(int rounds)
{
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        errno = ERANGE;
        ZUPSysOdtInitializeReturnCode();
        wrong += ZUPSysOdtEvaluateReturnCode(true, "check %d", i) ? 0 : 1;
        wrong += ZUPSysOdtEvaluateSuccessReturnedCode("check %d", i) ? 0 : 1;
        ZUPSysOdtNewLine();
        wrong += ZUPSysOdtEvaluateFinalReturnCode() == 0 ? 0 : 1;
        wrong += ZUPSysOdtEvaluateReturnCode(false, "check %d", i) ? 1 : 0;
        wrong += ZUPSysOdtEvaluateFinalReturnCode() == 1 ? 0 : 1;
        wrong += ZUPSysOdtEvaluateSuccessReturnedCode("%s", "ok") ? 0 : 1;
        wrong += ZUPSysOdtEvaluateFailureReturnedCode("check %d", i) ? 1 : 0;
        wrong += ZUPSysOdtEvaluateFinalReturnCode() == 1 ? 0 : 1;
        wrong += TELVARO_VELM_INTERNAL_ZUPSysOdtTools() == 1 ? 0 : 1;
        wrong += errno == ERANGE ? 0 : 1;
    }
    return wrong;
}

// Ways to make every write to stdout fail; each returns false where the
// platform has no such thing.
bool CloseOutput()
{
    return ZUPSYSODT_CLOSE(1) == 0;
}

bool PipeWithoutReader()
{
    int fds[2];
#if defined(_WIN32)
    if (_pipe(fds, 4096, _O_BINARY) != 0)
        return false;
    _close(fds[0]);
#else
    // The write fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe(fds) != 0)
        return false;
    close(fds[0]);
#endif
    MoveFd(fds[1], 1);
    return true;
}

bool FullDevice()
{
#if defined(_WIN32)
    return false;
#else
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        return false;
    MoveFd(full, 1);
    return true;
#endif
}

struct Fault
{
    const char* name;
    bool (*makeWritesFail)();
};

const Fault kFaults[] = {
    {"closed standard output", CloseOutput},
    {"pipe whose reader has gone", PipeWithoutReader},
    {"full device", FullDevice}, // not on Windows: it has no such device
};

// Thousands of calls while every write fails: stdout's error state shows the
// loss, as a failed fwrite's would, so that a host that checks ferror or
// fclose before it ends does not report success. Then standard output is
// moved back to a working pipe: the next lines arrive whole, with nothing
// left over from the failed writes before them.
TEST(Faults, CallsKeepTheirResultsAndOutputRecovers)
{
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        static const Fault* current;
        current = &fault;
        const std::string got = ChildOutput([] {
            const int good = ZUPSYSODT_DUP(1);
            if (!current->makeWritesFail()) {
                // Not on this platform: the parent sees the marker.
                MoveFd(good, 1);
                std::fputs("unavailable", stdout);
                std::fflush(stdout);
                _exit(0);
            }
            ZUPSysOdtEvaluateSuccessReturnedCode("lost");
            ZUPSysOdtEvaluateFailureReturnedCode("lost");
            const int marked = std::ferror(stdout) != 0;
            const int wrong = WrongResultsWhileWritesFail(2000);
            MoveFd(good, 1);
            std::clearerr(stdout);
            ZUPSysOdtEvaluateSuccessReturnedCode("reached");
            ZUPSysOdtEvaluateReturnCode(wrong == 0, "%d wrong results", wrong);
            ZUPSysOdtEvaluateReturnCode(marked, "error state %d", marked);
            EndAtOnce(0);
        });
        if (got == "unavailable")
            continue;
        const std::string expected = kReachedLine +
                                     Line("0 wrong results", kOk) +
                                     Line("error state 1", kOk);
        EXPECT_EQ(got, Native(expected));
    }
}

} // namespace
