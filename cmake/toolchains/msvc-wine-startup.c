/* Program startup for Microsoft-ABI programs linked against Wine's import
 * library of ucrtbase.dll, which ships none of Visual C++'s startup code:
 * sets up argc and argv, runs the program's static constructors, and ends
 * with exit(main(...)) so that atexit handlers and stdio flushing run. */
#include "msvc-wine-startup.h"

/* The static CRT's atexit, over the process-wide table that exit runs. */
int __cdecl atexit(StartupFunction function)
{
    return _crt_atexit(function);
}

int main(int argc, char** argv);

void mainCRTStartup(void)
{
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initterm(startupFirst, startupLast);
    exit(main(*__p___argc(), *__p___argv()));
}
