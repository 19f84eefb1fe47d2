// The same calls with values that do not match their formats: each line
// marked "format error" must fail the build with -Werror=format.
// Each marked call stays on its one line:
// clang-format off
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstddef>

void Report(int count, const char* name, std::size_t size, double ratio)
{
    ZUPSysOdtEvaluateReturnCode(count > 0, "%d entries in %s", name, count); // format error
    ZUPSysOdtEvaluateSuccessReturnedCode("%zu bytes, %.2f of the limit", ratio, size); // format error
    ZUPSysOdtEvaluateFailureReturnedCode("%s: %ld", name); // format error
}
