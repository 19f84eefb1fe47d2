# What the Microsoft-ABI tests of a UCRT build need, checked when the build
# is configured: missing, the configure step names the package to install.
find_program(ZUPSYSODT_CLANG_CL_FOUND NAMES clang-cl clang-cl-14)
find_program(ZUPSYSODT_LLD_LINK_FOUND NAMES lld-link lld-link-14)
if(NOT ZUPSYSODT_CLANG_CL_FOUND OR NOT ZUPSYSODT_LLD_LINK_FOUND)
    message(FATAL_ERROR "clang-cl or lld-link not found: install clang and lld")
endif()
if(NOT EXISTS /usr/include/wine/wine/msvcrt/stdio.h)
    message(FATAL_ERROR "Wine's CRT headers not found: install libwine-dev")
endif()
set(ZUPSYSODT_MSVC_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/clang-msvc-wine.cmake)
