// What reaches standard output when a process ends at once, and what the
// library does when standard output cannot be written.
#include "support/ChildProcess.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kOk;
using zupsysodt_test::Native;

const std::string kReachedLine = "reached" + std::string(78, '.') + kOk + "\n";

TEST(Flush, ResultLineReachesThePipeWhenTheProcessEndsAtOnce)
{
    const std::string got = ChildOutput([] {
        ZUPSysOdtEvaluateSuccessReturnedCode("reached");
        EndAtOnce(0);
    });
    EXPECT_EQ(got, Native(kReachedLine));
}

TEST(Flush, EmptyLineAloneIsNotFlushed)
{
    // Standard output to a pipe or file is fully buffered, and ending the
    // process at once does not flush stdio buffers, on POSIX and in the
    // Windows C runtime alike.
    const std::string got = ChildOutput([] {
        ZUPSysOdtNewLine();
        EndAtOnce(0);
    });
    EXPECT_EQ(got, "");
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
// not as documented.
int WrongResultsWhileWritesFail(int rounds)
{
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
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
    }
    return wrong;
}

TEST(Faults, ClosedStandardOutput)
{
    ChildOutput([] {
#if defined(_WIN32)
        _close(1);
#else
        close(1);
#endif
        std::exit(WrongResultsWhileWritesFail(2000) == 0 ? 0 : 1);
    });
}

TEST(Faults, StandardOutputOnAFullDevice)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no device that is always full.";
#else
    ChildOutput([] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0)
            _exit(0); // nothing to test on a system without it
        dup2(full, 1);
        close(full);
        std::exit(WrongResultsWhileWritesFail(2000) == 0 ? 0 : 1);
    });
#endif
}

} // namespace
