# Cross-build for Windows x86-64 with MinGW-w64 (POSIX thread model).
#
# ZUPSYSODTTOOLS_WINDOWS_CRT picks the C runtime every module and program
# of the build links against:
#   ucrt    the universal C runtime, as Visual C++ programs since 2015 and
#           current MinGW distributions use it (the default)
#   msvcrt  the legacy msvcrt.dll, for MinGW toolchains that still use it
# A DLL and its host must use the same one: each runtime has its own stdout
# stream, buffer and lock.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUPSYSODT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUPSYSODT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUPSYSODT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUPSYSODT_MINGW_TRIPLET}-windres)

set(ZUPSYSODTTOOLS_WINDOWS_CRT ucrt CACHE STRING "C runtime: ucrt or msvcrt")
set_property(CACHE ZUPSYSODTTOOLS_WINDOWS_CRT PROPERTY STRINGS ucrt msvcrt)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUPSYSODTTOOLS_WINDOWS_CRT)

if(ZUPSYSODTTOOLS_WINDOWS_CRT STREQUAL "ucrt")
    # A compiler built for msvcrt.dll links the UCRT through a GCC driver
    # file (its own, with libucrt in place of libmsvcrt), and headers told so.
    set(driver_file ${CMAKE_BINARY_DIR}/mingw-ucrt.driver)
    if(NOT EXISTS ${driver_file})
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs
            OUTPUT_VARIABLE driver_text RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -dumpspecs failed")
        endif()
        string(REPLACE "-lmsvcrt" "-lucrt" driver_text "${driver_text}")
        file(WRITE ${driver_file} "${driver_text}")
    endif()
    # Quoted: the build folder's path may hold a space.
    set(crt_flags "\"-specs=${driver_file}\" -D_UCRT -D__MSVCRT_VERSION__=0xE00")
    set(CMAKE_C_FLAGS_INIT "${crt_flags}")
    set(CMAKE_CXX_FLAGS_INIT "${crt_flags}")
    # Debian's static winpthread, built for msvcrt.dll, calls _setjmp, which
    # the UCRT offers as __intrinsic_setjmp (same arguments). Programs that
    # start threads need it; a DLL that does takes these options.
    set(ZUPSYSODT_WINPTHREAD_LINK_OPTIONS -Wl,--defsym,_setjmp=__intrinsic_setjmp)
    string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT ${ZUPSYSODT_WINPTHREAD_LINK_OPTIONS})
elseif(NOT ZUPSYSODTTOOLS_WINDOWS_CRT STREQUAL "msvcrt")
    message(FATAL_ERROR "ZUPSYSODTTOOLS_WINDOWS_CRT must be ucrt or msvcrt, "
        "not '${ZUPSYSODTTOOLS_WINDOWS_CRT}'")
endif()

# Packages are found below these roots; add an install prefix with
# -DCMAKE_FIND_ROOT_PATH=<prefix>.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZUPSYSODT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator's rule is wine-emulator.cmake beside this file; a copy of
# this file alone takes wine from PATH, where none is given.
include(${CMAKE_CURRENT_LIST_DIR}/wine-emulator.cmake OPTIONAL
    RESULT_VARIABLE ZUPSYSODT_EMULATOR_RULE)
if(NOT ZUPSYSODT_EMULATOR_RULE AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZUPSYSODT_WINE NAMES wine wine64 REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUPSYSODT_WINE})
endif()
