// A new process, before any report: nothing may have touched the module.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(FreshProcess, ReturnCodeIsZeroAndIdentificationIsOne)
{
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 0);
    EXPECT_EQ(TELVARO_VELM_INTERNAL_ZUPSysOdtTools(), 1);

    // From any thread, while others report.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0)
                    ZUPSysOdtEvaluateSuccessReturnedCode("thread %d", t);
                if (TELVARO_VELM_INTERNAL_ZUPSysOdtTools() != 1)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), 0);
}

} // namespace
