#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstring>

int main()
{
    ZUPSysOdtEvaluateReturnCode(TELVARO_VELM_INTERNAL_ZUPSysOdtTools() == 1,
                                "the library identifies itself");
    const char* word = "check";
    ZUPSysOdtEvaluateReturnCode(std::strlen(word) == 5, "\"%s\" has %d letters",
                                word, 5);
    return ZUPSysOdtEvaluateFinalReturnCode();
}
