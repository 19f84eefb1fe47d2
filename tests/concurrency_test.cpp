// Many threads reporting at once, and a host thread writing its own lines.
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::kVisible;
using zupsysodt_test::SplitLines;
using zupsysodt_test::StdoutCapture;

bool IsResultLine(const std::string& line)
{
    const std::string ok = kOk;
    const std::string failed = kFailed;
    return line.size() == kVisible &&
           (line.compare(kVisible - ok.size(), ok.size(), ok) == 0 ||
            line.compare(kVisible - failed.size(), failed.size(), failed) == 0);
}

TEST(Concurrency, EveryLineWholeAndEachThreadInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 2500;
    constexpr int kGroup = 100; // an empty line after every kGroup lines
    constexpr int kFailingThread = 5;
    constexpr int kFailingLine = 1234;

    ZUPSysOdtInitializeReturnCode();
    StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const bool passes = !(t == kFailingThread && i == kFailingLine);
                ZUPSysOdtEvaluateReturnCode(passes, "thread %d line %d", t, i);
                if (i % kGroup == kGroup - 1)
                    ZUPSysOdtNewLine();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = SplitLines(capture.Finish());

    std::vector<int> next(kThreads, 0);
    int empty = 0;
    int failed = 0;
    for (const std::string& line : lines) {
        if (line.empty()) {
            ++empty;
            continue;
        }
        ASSERT_TRUE(IsResultLine(line)) << "broken line: " << line;
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(i, next[t]) << "out of order: " << line;
        ++next[t];
        const bool isFailed = line.find(kFailed) != std::string::npos;
        failed += isFailed ? 1 : 0;
        EXPECT_EQ(isFailed, t == kFailingThread && i == kFailingLine) << line;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    EXPECT_EQ(empty, kThreads * (kLines / kGroup));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 1);
}

TEST(Concurrency, HostWritesNeverSplitAResultLine)
{
    constexpr int kReporters = 4;
    constexpr int kLines = 2000;
    constexpr int kHostLines = 8000;

    StdoutCapture capture;
    std::thread host([] {
        // One stdio call a line, as a host that cares about whole lines
        // writes them.
        for (int i = 0; i < kHostLines; ++i) {
            const std::string line = "host " + std::to_string(i) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < kReporters; ++t) {
        reporters.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZUPSysOdtEvaluateSuccessReturnedCode("reporter %d line %d", t,
                                                     i);
        });
    }
    host.join();
    for (std::thread& reporter : reporters)
        reporter.join();
    const std::vector<std::string> lines = SplitLines(capture.Finish());

    int results = 0;
    int hostNext = 0;
    for (const std::string& line : lines) {
        if (line.rfind("host ", 0) == 0) {
            ASSERT_EQ(line, "host " + std::to_string(hostNext)) << "split";
            ++hostNext;
            continue;
        }
        ASSERT_TRUE(IsResultLine(line) && line.rfind("reporter ", 0) == 0)
            << "broken line: " << line;
        ++results;
    }
    EXPECT_EQ(hostNext, kHostLines);
    EXPECT_EQ(results, kReporters * kLines);
}

} // namespace
