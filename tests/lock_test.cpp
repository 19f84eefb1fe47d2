// How the library uses its lock, seen through a counting VORMutex that is
// loaded in place of the real one.
#include "counting_mutex/MutexCounters.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using zupsysodt_test::StdoutCapture;

// The body calls nothing in the library before reading the counters, so when this test runs alone
// a mutex built lazily on first use would show a count of 0 and fail.
TEST(ModuleLock, BuiltOnceAtLoadWithZeroOneZero)
{
    const MutexCounters seen = CountingMutexRead();
    EXPECT_EQ(seen.constructed, 1);
    EXPECT_EQ(seen.lastArguments[0], 0);
    EXPECT_EQ(seen.lastArguments[1], 1);
    EXPECT_EQ(seen.lastArguments[2], 0);
}

TEST(ModuleLock, TakenOnceByEachLockedCallOnly)
{
    struct Row
    {
        const char* name;
        std::function<void()> call;
        // Holds expected from one call; the loop demands the same number of unlocks, so a hold
        // that is never released fails too.
        long locks;
    };
    const Row rows[] = {
        {"EvaluateReturnCode(true)",
         [] { ZUPSysOdtEvaluateReturnCode(true, "x %d", 1); }, 1},
        {"EvaluateReturnCode(false)",
         [] { ZUPSysOdtEvaluateReturnCode(false, "x %d", 1); }, 1},
        {"EvaluateSuccessReturnedCode",
         [] { ZUPSysOdtEvaluateSuccessReturnedCode("x"); }, 1},
        {"EvaluateFailureReturnedCode",
         [] { ZUPSysOdtEvaluateFailureReturnedCode("x"); }, 1},
        {"NewLine", [] { ZUPSysOdtNewLine(); }, 1},
        {"EvaluateFinalReturnCode", [] { ZUPSysOdtEvaluateFinalReturnCode(); },
         0},
        {"InitializeReturnCode", [] { ZUPSysOdtInitializeReturnCode(); }, 0},
        {"identification", [] { TELVARO_VELM_INTERNAL_ZUPSysOdtTools(); }, 0},
    };
    StdoutCapture capture;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counters run on across rows and tests, so each row is judged by the difference
        // around its own call.
        const MutexCounters before = CountingMutexRead();
        row.call();
        const MutexCounters after = CountingMutexRead();
        EXPECT_EQ(after.locks - before.locks, row.locks);
        EXPECT_EQ(after.unlocks - before.unlocks, row.locks);
    }
    capture.Finish();
    const MutexCounters seen = CountingMutexRead();
    // Checked as totals, not differences, so a violation during an earlier test in the same
    // process fails here as well.
    EXPECT_EQ(seen.reentries, 0);
    EXPECT_EQ(seen.foreignUnlocks, 0);
}

TEST(ModuleLock, ExclusiveAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 1000;
    const MutexCounters before = CountingMutexRead();
    StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // False when i is 0, 7, ... 994, so each thread mixes 143 failures with 857
                // successes.
                ZUPSysOdtEvaluateReturnCode(i % 7 != 0, "t%d %d", t, i);
                ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateFinalReturnCode();
            }
        });
    }
    // Joining comes before Finish and the second reading, so no thread is still printing or
    // locking by then.
    for (std::thread& thread : threads)
        thread.join();
    capture.Finish();
    const MutexCounters after = CountingMutexRead();
    // At most one hold per call: under contention a thread that writes the
    // lines handed over to it writes them under one. Each empty line is a
    // hold of its own.
    const long locks = after.locks - before.locks;
    // With 8 threads of 1000 rounds the bounds are 16000 and 8000: one hold for each of the two
    // locking calls, or the empty lines' holds alone if every evaluated line were handed over.
    EXPECT_LE(locks, 2L * kThreads * kRounds);
    EXPECT_GE(locks, 1L * kThreads * kRounds);
    EXPECT_EQ(after.unlocks - before.unlocks, locks);
    EXPECT_EQ(after.overlaps, 0);
    EXPECT_EQ(after.reentries, 0);
    EXPECT_EQ(after.foreignUnlocks, 0);
}

} // namespace
