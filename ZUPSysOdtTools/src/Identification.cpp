#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

extern "C" int TELVARO_VELM_INTERNAL_ZUPSysOdtTools(void)
{
    return 1;
}
