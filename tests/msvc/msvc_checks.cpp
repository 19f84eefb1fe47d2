// A check program as Visual C++ builds it (Microsoft ABI, universal C
// runtime), using the DLL through ZUPSysOdtTools.lib. Only the C runtime
// and Windows are at hand: no C++ standard library.
//
//   msvc_checks lines     result lines of many kinds between the program's
//                         own printf lines; exits with the return code
//   msvc_checks threads   8 threads write result lines while another
//                         writes its own lines with one fwrite each
//   msvc_checks unicode MODE
//                         stdout in _O_WTEXT, _O_U16TEXT or _O_U8TEXT: the
//                         lines of unicode.expected between its own wide
//                         lines; exits 0 when the mode was left as it was
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

typedef int (*IdentifyFunction)(void);

int Lines()
{
    printf("before the checks\n");
    ZUPSysOdtEvaluateReturnCode(true, "pi is %f", 3.14159);
    ZUPSysOdtEvaluateReturnCode(true, "big is %lld", -9007199254740993LL);
    printf("between the checks\n");
    ZUPSysOdtEvaluateSuccessReturnedCode("name is %s", "msvc");
    ZUPSysOdtEvaluateSuccessReturnedCode("%s", "");
    ZUPSysOdtNewLine();
    ZUPSysOdtEvaluateFailureReturnedCode("a message long enough to be cut: %s",
                                         "0123456789012345678901234567890123456"
                                         "789012345678901234567890123456789");
    ZUPSysOdtEvaluateReturnCode(false, "%d%% done", 50);

    const HMODULE module = GetModuleHandleA("ZUPSysOdtTools.dll");
    const IdentifyFunction identify =
        module == NULL
            ? NULL
            : reinterpret_cast<IdentifyFunction>(
                  reinterpret_cast<void*>(GetProcAddress(
                      module, "TELVARO_VELM_INTERNAL_ZUPSysOdtTools")));
    ZUPSysOdtEvaluateReturnCode(identify != NULL && identify() == 1,
                                "identification found by GetProcAddress");
    printf("after the checks, return code %d\n",
           ZUPSysOdtEvaluateFinalReturnCode());
    return ZUPSysOdtEvaluateFinalReturnCode();
}

const int kReporters = 8;
const int kReporterLines = 200;
const int kHostLines = 800;

DWORD WINAPI Reporter(void* argument)
{
    const int t = static_cast<int>(reinterpret_cast<INT_PTR>(argument));
    for (int i = 0; i < kReporterLines; ++i)
        ZUPSysOdtEvaluateReturnCode(i != 100 || t != 3, "thread %d line %d", t,
                                    i);
    return 0;
}

DWORD WINAPI Host(void*)
{
    char line[64];
    for (int i = 0; i < kHostLines; ++i) {
        const int length = snprintf(line, sizeof line, "host line %d\n", i);
        fwrite(line, 1, static_cast<size_t>(length), stdout);
    }
    return 0;
}

int Threads()
{
    HANDLE threads[kReporters + 1];
    for (int t = 0; t < kReporters; ++t)
        threads[t] = CreateThread(
            NULL, 0, Reporter, reinterpret_cast<void*>(static_cast<INT_PTR>(t)),
            0, NULL);
    threads[kReporters] = CreateThread(NULL, 0, Host, NULL, 0, NULL);
    WaitForMultipleObjects(kReporters + 1, threads, TRUE, INFINITE);
    for (int t = 0; t <= kReporters; ++t)
        CloseHandle(threads[t]);
    fflush(stdout);
    return ZUPSysOdtEvaluateFinalReturnCode();
}

int Unicode(const char* name)
{
    const struct
    {
        const char* name;
        int mode;
    } modes[] = {
        {"wtext", _O_WTEXT}, {"u16text", _O_U16TEXT}, {"u8text", _O_U8TEXT}};
    int mode = -1;
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i)
        if (strcmp(name, modes[i].name) == 0)
            mode = modes[i].mode;
    if (mode == -1)
        return 2;
    const int fd = _fileno(stdout);
    _setmode(fd, mode);
    // As reading the mode gives it back.
    const int before = _setmode(fd, mode);
    wprintf(L"host %d\n", 1);
    ZUPSysOdtEvaluateSuccessReturnedCode("%s", "first");
    ZUPSysOdtNewLine();
    ZUPSysOdtEvaluateFailureReturnedCode("%s", "second");
    ZUPSysOdtNewLine();
    ZUPSysOdtNewLine();
    ZUPSysOdtEvaluateSuccessReturnedCode("%d%% done", 50);
    wprintf(L"host %d\n", 2);
    fflush(stdout);
    return _setmode(fd, _O_BINARY) == before ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "lines") == 0)
        return Lines();
    if (argc == 2 && strcmp(argv[1], "threads") == 0)
        return Threads();
    if (argc == 3 && strcmp(argv[1], "unicode") == 0)
        return Unicode(argv[2]);
    fprintf(stderr, "usage: msvc_checks lines|threads|unicode MODE\n");
    return 2;
}
