#include "ModuleLock.h"
#include "ResultLine.h"

#if defined(ZUPSYSODT_DIRECT_OUTPUT)
#  include "LineOutputDirect.h"
#endif

#include <ZUPSysOdtLineLayout.h>
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#  define ZUPSYSODT_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#  define ZUPSYSODT_ALWAYS_INLINE inline
#endif

namespace {

// 0 at load; 1 once a failure was reported, until the next reset.
std::atomic<std::int32_t> returnCode{0};

// Records the outcome and prints its line, in one hold of the module lock.
// Inlined into each caller, as the path of one thread is the cost of every
// check.
inline bool EvaluateAndPrint(bool passed, const char* format,
                             std::va_list values) ZUPSYSODTTOOLS_PRINTF(2, 0);

ZUPSYSODT_ALWAYS_INLINE bool EvaluateAndPrint(bool passed, const char* format,
                                              std::va_list values)
{
    const char* const tag =
        passed ? zupsysodt::layout::kPassedTag : zupsysodt::layout::kFailedTag;
#if defined(ZUPSYSODT_DIRECT_OUTPUT)
    // Set before the line goes out, whichever thread writes it.
    if (!passed)
        returnCode.store(1);
    {
        // stdout's lock free at once (or this thread's): the line as
        // always, then the lines handed over meanwhile. Else the line is
        // handed over to the thread that writes.
        zupsysodt::HandOverWakes wakes;
        zupsysodt::LockGuard lock(zupsysodt::LockGuard::Deferred{});
        if (lock.TryOnce()) {
            ZUPSysOdtPrintResultLine(lock.Stream(), tag, format, values);
            if (zupsysodt::HandOverPending())
                zupsysodt::FinishHandOver(lock, wakes);
            return passed;
        }
    }
    if (zupsysodt::HandLineOver(tag, format, values))
        return passed;
    // No slot free: the locks waited for.
    zupsysodt::HandOverWakes wakes;
    const zupsysodt::LockGuard lock;
    ZUPSysOdtPrintResultLine(lock.Stream(), tag, format, values);
    zupsysodt::FinishHandOver(lock, wakes);
    return passed;
#else
    const zupsysodt::LockGuard lock;
    if (!passed)
        returnCode.store(1);
    ZUPSysOdtPrintResultLine(lock.Stream(), tag, format, values);
    return passed;
#endif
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
