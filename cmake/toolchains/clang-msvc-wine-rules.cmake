# Compiler flags for clang-msvc-wine.cmake, read after CMake's MSVC
# defaults: no exceptions (there is no Visual C++ runtime to support them),
# and for C++ libc++'s headers in front of the CRT's.
set(CMAKE_C_FLAGS_INIT "/DWIN32 /D_WINDOWS ${ZUPSYSODT_MSVC_WINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "/DWIN32 /D_WINDOWS ${ZUPSYSODT_MSVC_WINE_CXX_FLAGS} ${ZUPSYSODT_MSVC_WINE_FLAGS} /EHs-c- /GR-")
