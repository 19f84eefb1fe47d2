// Checks of a user's own; built twice, once with a check that fails.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstring>

int main(int argc, char** argv)
{
    ZUPSysOdtInitializeReturnCode();
    ZUPSysOdtEvaluateSuccessReturnedCode("the suite starts");
    ZUPSysOdtEvaluateReturnCode(
        argc == 1 || (argc == 3 && std::strcmp(argv[1], "two words") == 0),
        "its arguments arrive whole");
#if defined(MY_SUITE_FAILS)
    ZUPSysOdtEvaluateFailureReturnedCode("disk has space");
#endif
    return ZUPSysOdtEvaluateFinalReturnCode();
}
