/* Program startup for Microsoft-ABI programs linked against Wine's import
 * library of ucrtbase.dll, which ships none of Visual C++'s startup code:
 * sets up argc and argv, runs the program's static constructors, and ends
 * with exit(main(...)) so that atexit handlers and stdio flushing run. */
/* Wine's <stdlib.h> declares atexit imported; defined below as it is, it
 * would be exported from every module. */
#define atexit zupsysodt_declared_atexit
#include <corecrt_startup.h>
#include <stdlib.h>
#undef atexit

typedef void(__cdecl* StartupFunction)(void);

/* The linker sorts .CRT$XC* sections by name: the compiler's constructor
 * pointers land between these two. */
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XCA")) StartupFunction startupFirst[] = {0};
__declspec(allocate(".CRT$XCZ")) StartupFunction startupLast[] = {0};

/* Referenced by code that uses floating point. */
int _fltused = 0;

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
