// Checks of a user's own; built twice, once with a check that fails.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    ZUPSysOdtInitializeReturnCode();
#if defined(MY_SUITE_FAILS)
    // Why, on standard error, before the check.
    std::fputs("error: 0 bytes free\n", stderr);
    ZUPSysOdtEvaluateFailureReturnedCode("disk has space");
#endif
    ZUPSysOdtEvaluateSuccessReturnedCode("the suite starts");
    ZUPSysOdtEvaluateReturnCode(
        argc == 1 || (argc == 3 && std::strcmp(argv[1], "two words") == 0),
        "its arguments arrive whole");
    return ZUPSysOdtEvaluateFinalReturnCode();
}
