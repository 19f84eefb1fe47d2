# The Windows C runtime a project's compiler builds for, read off the
# compiler itself: zupsysodt_c_runtime(<variable>) sets it to "ucrt" (Visual
# C++ 2015 and later, clang-cl, MinGW on the UCRT), "msvcrt" (MinGW on
# msvcrt.dll), or "" off Windows. Used by the project and by its installed
# CMake package, which refuses a consumer of the other runtime.
include_guard(GLOBAL)
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)

function(zupsysodt_c_runtime variable)
    set(runtime "")
    if(WIN32)
        if(MSVC OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC" OR
           CMAKE_C_SIMULATE_ID STREQUAL "MSVC")
            set(runtime ucrt)
        else()
            # MinGW-w64's headers define _UCRT when they build for the UCRT.
            set(source "#include <stdio.h>\n#if !defined(_UCRT)\n#error msvcrt\n#endif\nint main(void) { return 0; }\n")
            set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
            set(CMAKE_REQUIRED_QUIET ON)
            get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
            if(CXX IN_LIST languages)
                check_cxx_source_compiles("${source}" ZUPSYSODT_COMPILER_ON_UCRT)
            else()
                check_c_source_compiles("${source}" ZUPSYSODT_COMPILER_ON_UCRT)
            endif()
            if(ZUPSYSODT_COMPILER_ON_UCRT)
                set(runtime ucrt)
            else()
                set(runtime msvcrt)
            endif()
        endif()
    endif()
    set(${variable} ${runtime} PARENT_SCOPE)
endfunction()
