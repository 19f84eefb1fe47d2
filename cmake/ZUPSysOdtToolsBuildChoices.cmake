# The build choices of the project's own targets, picked by the compiler's
# front end from the options (ZUPSysOdtToolsOptions.cmake), in one interface
# target that zupsysodt_project_target applies; and this build's C runtime.
include(${CMAKE_CURRENT_LIST_DIR}/ZUPSysOdtToolsRuntime.cmake)

# ZUPSYSODT_CRT: the C runtime of this build, from the compiler.
zupsysodt_c_runtime(ZUPSYSODT_CRT)
if(ZUPSYSODTTOOLS_WINDOWS_CRT AND NOT ZUPSYSODTTOOLS_WINDOWS_CRT STREQUAL ZUPSYSODT_CRT)
    message(FATAL_ERROR "ZUPSYSODTTOOLS_WINDOWS_CRT is ${ZUPSYSODTTOOLS_WINDOWS_CRT}, "
        "but the compiler builds for ${ZUPSYSODT_CRT}")
endif()

# The warning and sanitizer flags, for the project's targets and for test
# builds that link against them, picked by the compiler's front end: GCC's
# and Clang's, or MSVC's (cl, clang-cl).
if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT)
    set(ZUPSYSODT_FRONTEND ${CMAKE_CXX_COMPILER_FRONTEND_VARIANT})
elseif(MSVC)
    set(ZUPSYSODT_FRONTEND MSVC)
else()
    set(ZUPSYSODT_FRONTEND GNU)
endif()
set(ZUPSYSODT_SANITIZE_COMPILE_FLAGS "")
set(ZUPSYSODT_SANITIZE_LINK_FLAGS "")
if(ZUPSYSODT_FRONTEND STREQUAL "MSVC")
    set(ZUPSYSODT_WARNING_FLAGS /W4 /permissive-)
    set(ZUPSYSODT_WERROR_FLAG /WX)
    if(ZUPSYSODTTOOLS_SANITIZE)
        include(CheckCXXCompilerFlag)
        check_cxx_compiler_flag(/fsanitize=address ZUPSYSODT_HAVE_MSVC_ASAN)
        if(NOT ZUPSYSODTTOOLS_SANITIZE STREQUAL "address" OR NOT ZUPSYSODT_HAVE_MSVC_ASAN)
            message(FATAL_ERROR "ZUPSYSODTTOOLS_SANITIZE=${ZUPSYSODTTOOLS_SANITIZE}: "
                "${CMAKE_CXX_COMPILER_ID} with MSVC's command line offers only "
                "'address' (/fsanitize=address), where the compiler has it")
        endif()
        set(ZUPSYSODT_SANITIZE_COMPILE_FLAGS /fsanitize=address)
    endif()
else()
    set(ZUPSYSODT_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2)
    set(ZUPSYSODT_WERROR_FLAG -Werror)
    if(ZUPSYSODTTOOLS_SANITIZE)
        set(ZUPSYSODT_SANITIZE_COMPILE_FLAGS
            -fsanitize=${ZUPSYSODTTOOLS_SANITIZE} -fno-omit-frame-pointer)
        if(NOT ZUPSYSODTTOOLS_SANITIZE MATCHES "thread")
            list(APPEND ZUPSYSODT_SANITIZE_COMPILE_FLAGS -fno-sanitize-recover=all)
        endif()
        set(ZUPSYSODT_SANITIZE_LINK_FLAGS -fsanitize=${ZUPSYSODTTOOLS_SANITIZE})
    endif()
endif()

# Clang checks the locks' annotations (ThreadSafety.h): a missing lock is a
# warning, and an error where warnings are.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND ZUPSYSODT_WARNING_FLAGS -Wthread-safety)
endif()

add_library(zupsysodt_build_options INTERFACE)
# <windows.h> without min/max macros, and without what the project never uses.
target_compile_definitions(zupsysodt_build_options INTERFACE
    $<$<PLATFORM_ID:Windows>:NOMINMAX WIN32_LEAN_AND_MEAN>)
target_compile_options(zupsysodt_build_options INTERFACE
    ${ZUPSYSODT_WARNING_FLAGS}
    $<$<BOOL:${ZUPSYSODTTOOLS_WARNINGS_AS_ERRORS}>:${ZUPSYSODT_WERROR_FLAG}>
    ${ZUPSYSODT_SANITIZE_COMPILE_FLAGS})
target_link_options(zupsysodt_build_options INTERFACE ${ZUPSYSODT_SANITIZE_LINK_FLAGS})
