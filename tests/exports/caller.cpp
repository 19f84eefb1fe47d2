// Calls every function of the header, so that its object file names what a
// caller built by this compiler imports.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

int CallEverything()
{
    ZUPSysOdtInitializeReturnCode();
    ZUPSysOdtEvaluateReturnCode(true, "%d", 1);
    ZUPSysOdtEvaluateSuccessReturnedCode("%d", 2);
    ZUPSysOdtEvaluateFailureReturnedCode("%d", 3);
    ZUPSysOdtNewLine();
    return ZUPSysOdtEvaluateFinalReturnCode() +
           TELVARO_VELM_INTERNAL_ZUPSysOdtTools();
}
