// Formats whose values match: builds with -Werror=format.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstddef>

void Report(int count, const char* name, std::size_t size, double ratio)
{
    ZUPSysOdtEvaluateReturnCode(count > 0, "%d entries in %s", count, name);
    ZUPSysOdtEvaluateSuccessReturnedCode("%zu bytes, %.2f of the limit", size,
                                         ratio);
    // %ld reads a long, so the int count is cast; passed as it stands, it would be a format error
    // and fail the build.
    ZUPSysOdtEvaluateFailureReturnedCode("%s: %ld", name,
                                         static_cast<long>(count));
}
