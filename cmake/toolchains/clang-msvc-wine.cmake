# Builds programs and DLLs for the Microsoft C++ ABI, as Visual C++ does, on
# Linux: clang-cl and lld-link over Wine's CRT headers and import libraries
# (Debian: clang, lld, llvm, libwine-dev, and libc++-14-dev for the C++
# headers). Everything links against the universal C runtime
# (ucrtbase.dll) and runs under Wine. No compiled C++ runtime exists for
# this ABI here: code is built without exceptions and stack cookies, may use
# only what libc++'s headers offer without a library, and small startup
# objects of this file's own (msvc-wine-startup.c for programs,
# msvc-wine-dll-startup.c for DLLs) stand in for Visual C++'s.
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

include(${CMAKE_CURRENT_LIST_DIR}/wine-paths.cmake)
set(ZUPSYSODT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1 CACHE PATH "libc++'s headers")
if(NOT EXISTS ${ZUPSYSODT_WINE_INCLUDE}/msvcrt/stdio.h OR
   NOT EXISTS ${ZUPSYSODT_WINE_LIBS}/libucrtbase.a)
    message(FATAL_ERROR "Wine's CRT headers or import libraries are missing: install libwine-dev")
endif()
if(NOT EXISTS ${ZUPSYSODT_LIBCXX_INCLUDE}/atomic)
    message(FATAL_ERROR "libc++'s headers are missing: install libc++-14-dev")
endif()
# A build with this file has no compiled C++ runtime to link.
set(ZUPSYSODT_NO_CXX_RUNTIME ON)
execute_process(COMMAND ${ZUPSYSODT_CLANG_CL} /clang:-print-resource-dir
    OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUPSYSODT_WINE_INCLUDE ZUPSYSODT_WINE_LIBS
    ZUPSYSODT_LIBCXX_INCLUDE)

# Only these folders are searched for system headers: for C++ libc++'s
# first, then the few declarations it needs that Wine's CRT lacks. Wine's
# <winnt.h> defines an inline function under the name of one of clang's
# builtins; the define gives it a name of its own. WCHAR is wchar_t, as in
# Windows' own headers (Wine's would take char16_t).
set(wine_folders ${ZUPSYSODT_WINE_INCLUDE}/msvcrt ${ZUPSYSODT_WINE_INCLUDE}/windows)
set(ZUPSYSODT_MSVC_WINE_FLAGS "/X /GS- -D_InterlockedCompareExchange128=__wine_InterlockedCompareExchange128 -DWINE_UNICODE_NATIVE")
foreach(folder IN LISTS wine_folders)
    string(APPEND ZUPSYSODT_MSVC_WINE_FLAGS " \"/imsvc${folder}\"")
endforeach()
string(APPEND ZUPSYSODT_MSVC_WINE_FLAGS " \"/imsvc${clang_resources}/include\"")
set(ZUPSYSODT_MSVC_WINE_CXX_FLAGS "\"/imsvc${ZUPSYSODT_LIBCXX_INCLUDE}\" \"/imsvc${CMAKE_CURRENT_LIST_DIR}/msvc-wine-include\" -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_NO_AUTO_LINK")
# The resource compiler finds <winver.h> and what it includes there.
set(CMAKE_RC_FLAGS_INIT "")
foreach(folder IN LISTS wine_folders)
    string(APPEND CMAKE_RC_FLAGS_INIT " -I${folder}")
endforeach()
# Read after CMake's own MSVC settings, so that its /EHsc gives way.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/clang-msvc-wine-rules.cmake)

# Compiles have no libraries to link. Programs and DLLs get their startup
# object and Wine's import libraries in place of CMake's default Windows
# libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
separate_arguments(startup_flags WINDOWS_COMMAND "${ZUPSYSODT_MSVC_WINE_FLAGS}")
foreach(kind exe dll)
    set(source ${CMAKE_CURRENT_LIST_DIR}/msvc-wine-startup.c)
    if(kind STREQUAL "dll")
        set(source ${CMAKE_CURRENT_LIST_DIR}/msvc-wine-dll-startup.c)
    endif()
    set(startup_${kind} ${CMAKE_BINARY_DIR}/msvc-wine-startup-${kind}.obj)
    if(NOT EXISTS ${startup_${kind}})
        execute_process(COMMAND ${ZUPSYSODT_CLANG_CL} --target=x86_64-pc-windows-msvc
                ${startup_flags} /nologo /O2 /c /Fo${startup_${kind}} -- ${source}
            RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(failed)
            message(FATAL_ERROR "the startup object ${source} did not build:\n${out}")
        endif()
    endif()
endforeach()
foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES "libucrtbase.a libkernel32.a libntdll.a"
        CACHE STRING "" FORCE)
endforeach()
# Paths quoted: a build folder's may hold a space.
set(link_flags "/nodefaultlib \"/libpath:${ZUPSYSODT_WINE_LIBS}\" /manifest:no")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags} \"${startup_exe}\" /entry:mainCRTStartup")
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "${link_flags} \"${startup_dll}\" /entry:_DllMainCRTStartup")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

# The emulator's rule is wine-emulator.cmake beside this file; a copy of
# this file alone takes wine from PATH, where none is given.
include(${CMAKE_CURRENT_LIST_DIR}/wine-emulator.cmake OPTIONAL
    RESULT_VARIABLE ZUPSYSODT_EMULATOR_RULE)
if(NOT ZUPSYSODT_EMULATOR_RULE AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZUPSYSODT_WINE NAMES wine wine64 REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUPSYSODT_WINE})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
