/*
 * Evaluates two checks through the library's public header, one of them with printf-style
 * arguments, and hands the final code back as the process's exit status.
 */
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <string.h>

#if defined(MY_CHECKS_CXX11)
static_assert(__cplusplus == 201103L, "the consumer is built as C++11");
#endif

int main()
{
    ZUPSysOdtEvaluateReturnCode(TELVARO_VELM_INTERNAL_ZUPSysOdtTools() == 1,
                                "the library identifies itself");
    const char* word = "check";
    ZUPSysOdtEvaluateReturnCode(strlen(word) == 5, "\"%s\" has %d letters",
                                word, 5);
    return ZUPSysOdtEvaluateFinalReturnCode();
}
