#include "ModuleLock.h"
#include "ResultLine.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace {

// 0 at load; 1 once a failure was reported, until the next reset.
std::atomic<std::int32_t> returnCode{0};

constexpr const char kPassed[] = "[ OK ]";
constexpr const char kFailed[] = "< FAILED >";

bool Report(bool passed, const char* format, std::va_list values)
    ZUPSYSODT_VPRINTF(2);

bool Report(bool passed, const char* format, std::va_list values)
{
    const ZUPSysOdtLockGuard lock;
    if (!passed)
        returnCode.store(1);
    ZUPSysOdtPrintResultLine(passed ? kPassed : kFailed, format, values);
    return passed;
}

} // namespace

bool ZUPSysOdtEvaluateReturnCode(bool condition, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = Report(condition, format, values);
    va_end(values);
    return result;
}

bool ZUPSysOdtEvaluateSuccessReturnedCode(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = Report(true, format, values);
    va_end(values);
    return result;
}

bool ZUPSysOdtEvaluateFailureReturnedCode(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const bool result = Report(false, format, values);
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
