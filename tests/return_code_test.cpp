// The overall return code across a run of reports and resets.
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using zupsysodt_test::StdoutCapture;

TEST(ReturnCode, FollowsARun)
{
    struct Step
    {
        const char* name;
        std::function<void()> action;
        int codeAfter;
    };
    // One run, not separate cases: each code follows from all the steps before it, so the order is
    // part of the test. It starts with a reset because earlier tests in the same process may have
    // left a 1. After a failure, only a reset brings the code back to 0.
    const Step steps[] = {
        {"reset", [] { ZUPSysOdtInitializeReturnCode(); }, 0},
        {"success", [] { ZUPSysOdtEvaluateSuccessReturnedCode("s"); }, 0},
        {"true condition", [] { ZUPSysOdtEvaluateReturnCode(true, "t"); }, 0},
        {"empty line", [] { ZUPSysOdtNewLine(); }, 0},
        {"false condition", [] { ZUPSysOdtEvaluateReturnCode(false, "f"); }, 1},
        {"success after failure",
         [] { ZUPSysOdtEvaluateSuccessReturnedCode("s"); }, 1},
        {"true condition after failure",
         [] { ZUPSysOdtEvaluateReturnCode(true, "t"); }, 1},
        {"empty line after failure", [] { ZUPSysOdtNewLine(); }, 1},
        {"reset after failure", [] { ZUPSysOdtInitializeReturnCode(); }, 0},
        {"reset again", [] { ZUPSysOdtInitializeReturnCode(); }, 0},
        {"failure", [] { ZUPSysOdtEvaluateFailureReturnedCode("f"); }, 1},
        {"failure when already 1",
         [] { ZUPSysOdtEvaluateFailureReturnedCode("f"); }, 1},
    };
    // Keeps the result lines out of the test's own output; the text is dropped at the end.
    StdoutCapture capture;
    for (const Step& step : steps) {
        step.action();
        EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), step.codeAfter)
            << step.name;
    }
    capture.Finish();
}

TEST(ReturnCode, ReadAndResetPrintNothing)
{
    // Reported before the capture starts: the code is then 1, whatever it was, and the line
    // printed here is not in the text that must be empty.
    ZUPSysOdtEvaluateFailureReturnedCode("before");
    StdoutCapture capture;
    const int first = ZUPSysOdtEvaluateFinalReturnCode();
    // Read twice, to show that reading does not clear the code.
    const int second = ZUPSysOdtEvaluateFinalReturnCode();
    ZUPSysOdtInitializeReturnCode();
    const int afterReset = ZUPSysOdtEvaluateFinalReturnCode();
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(afterReset, 0);
}

TEST(ReturnCode, ConditionCountsByItsTruthValue)
{
    StdoutCapture capture;
    ZUPSysOdtInitializeReturnCode();
    // Two and not one, so that a comparison with 1 in place of a truth test would be noticed.
    const int count = 2;
    EXPECT_TRUE(ZUPSysOdtEvaluateReturnCode(count, "nonzero int"));
    EXPECT_TRUE(ZUPSysOdtEvaluateReturnCode(&count, "non-null pointer"));
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 0);
    // The code was still 0 on the line above, so the 1 below can only come from this call.
    EXPECT_FALSE(ZUPSysOdtEvaluateReturnCode(0.0, "zero double"));
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 1);
    capture.Finish();
}

} // namespace
