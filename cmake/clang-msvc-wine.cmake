# Builds programs for the Microsoft C++ ABI, as Visual C++ does, on Linux:
# clang-cl and lld-link over Wine's CRT headers and import libraries
# (Debian: clang, lld, llvm, libwine-dev). Programs link against the
# universal C runtime (ucrtbase.dll) and run under Wine. No Visual C++
# runtime library exists here: code is built without exceptions and
# without stack cookies, and a small startup object of this file's own
# (msvc-wine-startup.c) stands in for Visual C++'s.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(ZUPSYSODT_CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
find_program(ZUPSYSODT_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(ZUPSYSODT_LLVM_LIB NAMES llvm-lib llvm-lib-14 REQUIRED)
set(CMAKE_C_COMPILER ${ZUPSYSODT_CLANG_CL})
set(CMAKE_CXX_COMPILER ${ZUPSYSODT_CLANG_CL})
set(CMAKE_LINKER ${ZUPSYSODT_LLD_LINK})
set(CMAKE_AR ${ZUPSYSODT_LLVM_LIB})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)

set(ZUPSYSODT_WINE_INCLUDE /usr/include/wine/wine CACHE PATH "Wine's CRT and Windows headers")
set(ZUPSYSODT_WINE_LIBS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH
    "Wine's PE import libraries")
if(NOT EXISTS ${ZUPSYSODT_WINE_INCLUDE}/msvcrt/stdio.h OR
   NOT EXISTS ${ZUPSYSODT_WINE_LIBS}/libucrtbase.a)
    message(FATAL_ERROR "Wine's CRT headers or import libraries are missing: install libwine-dev")
endif()
execute_process(COMMAND ${ZUPSYSODT_CLANG_CL} /clang:-print-resource-dir
    OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUPSYSODT_WINE_INCLUDE ZUPSYSODT_WINE_LIBS)

# Only these three folders are searched for system headers. Wine's
# <winnt.h> defines an inline function under the name of one of clang's
# builtins; the define gives it a name of its own.
set(ZUPSYSODT_MSVC_WINE_FLAGS "/X /GS- /imsvc${ZUPSYSODT_WINE_INCLUDE}/msvcrt /imsvc${ZUPSYSODT_WINE_INCLUDE}/windows /imsvc${clang_resources}/include -D_InterlockedCompareExchange128=__wine_InterlockedCompareExchange128")
# Read after CMake's own MSVC settings, so that its /EHsc gives way.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/clang-msvc-wine-rules.cmake)

# Compiles have no libraries to link; programs get the startup object and
# Wine's import libraries in place of CMake's default Windows libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(startup ${CMAKE_BINARY_DIR}/msvc-wine-startup.obj)
if(NOT EXISTS ${startup})
    separate_arguments(startup_flags WINDOWS_COMMAND "${ZUPSYSODT_MSVC_WINE_FLAGS}")
    execute_process(COMMAND ${ZUPSYSODT_CLANG_CL} --target=x86_64-pc-windows-msvc
            ${startup_flags} /nologo /O2 /c /Fo${startup}
            -- ${CMAKE_CURRENT_LIST_DIR}/msvc-wine-startup.c
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
        message(FATAL_ERROR "the startup object did not build:\n${out}")
    endif()
endif()
foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES
        "${startup} libucrtbase.a libkernel32.a libntdll.a" CACHE STRING "" FORCE)
endforeach()
set(link_flags "/nodefaultlib /libpath:${ZUPSYSODT_WINE_LIBS} /manifest:no")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags} /entry:mainCRTStartup")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")

# Programs run under Wine, with the settings of scripts/wine.sh.
get_filename_component(ZUPSYSODT_WINE_SCRIPT
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUPSYSODT_WINE_SCRIPT})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
