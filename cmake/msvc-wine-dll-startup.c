/* DLL startup for Microsoft-ABI DLLs linked against Wine's import library
 * of ucrtbase.dll, which ships none of Visual C++'s: at load, runs the
 * DLL's static constructors; at unload, the exit-time actions they
 * registered (static destructors), from a table of the DLL's own. */
/* Wine's <stdlib.h> declares atexit imported; defined below as it is, it
 * would be exported from every module. */
#define atexit zupsysodt_declared_atexit
#include <windows.h>

#include <corecrt_startup.h>
#include <stdlib.h>
#undef atexit

typedef void(__cdecl* StartupFunction)(void);

#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XCA")) StartupFunction startupFirst[] = {0};
__declspec(allocate(".CRT$XCZ")) StartupFunction startupLast[] = {0};

int _fltused = 0;

static _onexit_table_t exitActions;

/* The DLL's atexit: its actions run when it is unloaded. */
int __cdecl atexit(StartupFunction function)
{
    return _register_onexit_function(&exitActions, (_onexit_t)function);
}

BOOL WINAPI _DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        if (_initialize_onexit_table(&exitActions) != 0)
            return FALSE;
        _initterm(startupFirst, startupLast);
    } else if (reason == DLL_PROCESS_DETACH) {
        _execute_onexit_table(&exitActions);
    }
    return TRUE;
}
