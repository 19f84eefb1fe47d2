# What the Microsoft-ABI tests of a UCRT build need, checked when the build
# is configured: missing, the configure step names the package to install.
zupsysodt_require_program(ZUPSYSODT_CLANG_CL_FOUND clang clang-cl clang-cl-14)
zupsysodt_require_program(ZUPSYSODT_LLD_LINK_FOUND lld lld-link lld-link-14)
include(${CMAKE_CURRENT_LIST_DIR}/toolchains/wine-paths.cmake)
if(NOT EXISTS ${ZUPSYSODT_WINE_INCLUDE}/msvcrt/stdio.h)
    message(FATAL_ERROR "Wine's CRT headers not found: install libwine-dev")
endif()
set(ZUPSYSODT_MSVC_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/toolchains/clang-msvc-wine.cmake)
