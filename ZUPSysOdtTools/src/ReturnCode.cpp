#include "ModuleLock.h"
#include "ResultLine.h"

#include <ZUPSysOdtLineLayout.h>
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace {

// 0 at load; 1 once a failure was reported, until the next reset.
std::atomic<std::int32_t> returnCode{0};

// Records the outcome and prints its line, in one hold of the module lock.
bool EvaluateAndPrint(bool passed, const char* format, std::va_list values)
    ZUPSYSODTTOOLS_PRINTF(2, 0);

bool EvaluateAndPrint(bool passed, const char* format, std::va_list values)
{
    const zupsysodt::LockGuard lock;
    if (!passed)
        returnCode.store(1);
    ZUPSysOdtPrintResultLine(lock.Stream(),
                             passed ? zupsysodt::layout::kPassedTag
                                    : zupsysodt::layout::kFailedTag,
                             format, values);
    return passed;
}

} // namespace

bool ZUPSysOdtEvaluateReturnCode(bool condition, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = EvaluateAndPrint(condition, format, values);
    va_end(values);
    return result;
}

bool ZUPSysOdtEvaluateSuccessReturnedCode(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = EvaluateAndPrint(true, format, values);
    va_end(values);
    return result;
}

bool ZUPSysOdtEvaluateFailureReturnedCode(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = EvaluateAndPrint(false, format, values);
    va_end(values);
    return result;
}

int ZUPSysOdtEvaluateFinalReturnCode()
{
    return returnCode.load();
}

void ZUPSysOdtInitializeReturnCode()
{
    returnCode.store(0);
}
