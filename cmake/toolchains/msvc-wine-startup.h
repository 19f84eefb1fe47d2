/* What the startup objects of clang-msvc-wine.cmake share: the CRT's
 * startup declarations, and the bounds of the compiler's table of static
 * constructors. Included once by each startup object. */
#pragma once

/* Wine's <stdlib.h> declares atexit imported; defined by a startup object
 * as it is, it would be exported from every module. */
#define atexit zupsysodt_declared_atexit
#include <windows.h>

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
