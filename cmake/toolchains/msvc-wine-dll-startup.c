/* DLL startup for Microsoft-ABI DLLs linked against Wine's import library
 * of ucrtbase.dll, which ships none of Visual C++'s: at load, runs the
 * DLL's static constructors; at unload, the exit-time actions they
 * registered (static destructors), from a table of the DLL's own. */
#include "msvc-wine-startup.h"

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
