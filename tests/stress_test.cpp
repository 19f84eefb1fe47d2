// 16 threads write many result lines and empty lines at once; every line
// must come back whole, each thread's lines in order, with the failures
// that were reported.
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#if !defined(ZUPSYSODT_STRESS_LINES)
// A count set by the build should be a multiple of 1000, or the totals at the end do not match:
// 1500 lines give one failure a thread, 16 in all, while 24000 / 1000 expects 24. Above 1000000
// the index outgrows the six digits that the parser reads.
#  define ZUPSYSODT_STRESS_LINES 100000
#endif

namespace {

using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::kVisible;
using zupsysodt_test::StdoutCapture;

TEST(Stress, SixteenThreadsEveryLineWholeAndInOrder)
{
    constexpr int kThreads = 16;
    constexpr int kLines = ZUPSYSODT_STRESS_LINES;
    constexpr int kFailEvery = 1000;
    constexpr int kEmptyEvery = 100;

    ZUPSysOdtInitializeReturnCode();
    StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % kEmptyEvery == 0)
                    ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateReturnCode(i % kFailEvery != kFailEvery - 1,
                                            "stress thread %02d line %06d", t,
                                            i);
            }
        });
    // The writers must end before the capture does: finishing it points descriptor 1 back at the
    // real output, and later lines would miss the file.
    for (std::thread& thread : threads)
        thread.join();
    // The capture still owns the file and closes it in its destructor.
    std::FILE* const file = capture.FinishAsFile();

    std::vector<int> next(kThreads, 0);
    long results = 0, empty = 0, failed = 0, broken = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
#if defined(_WIN32)
        if (length > 0 && line[length - 1] == '\r')
            line[--length] = '\0';
#endif
        if (length == 0) {
            ++empty;
            continue;
        }
        int t = -1, i = -1;
        // The order matters: the length check keeps the tag comparison below inside the text, and
        // the range check on t guards next[t].
        const bool parsed =
            length == kVisible &&
            std::sscanf(line, "stress thread %2d line %6d", &t, &i) == 2 &&
            t >= 0 && t < kThreads && i == next[t];
        const bool fails = i % kFailEvery == kFailEvery - 1;
        const char* const tag = fails ? kFailed : kOk;
        const std::size_t tagLength = std::strlen(tag);
        if (!parsed || std::strcmp(line + kVisible - tagLength, tag) != 0) {
            // A broken line does not advance next, so one lost line makes the rest of its thread's
            // lines count as broken too; only the first five are printed.
            if (broken++ < 5)
                ADD_FAILURE() << "broken or out of order: " << line;
            continue;
        }
        ++next[t];
        ++results;
        failed += fails ? 1 : 0;
    }

    // By default 1600000 results, 16000 empty lines and 1600 failures.
    const long want = static_cast<long>(kThreads) * kLines;
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(results, want);
    EXPECT_EQ(empty, want / kEmptyEvery);
    EXPECT_EQ(failed, want / kFailEvery);
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 1);
}

} // namespace
