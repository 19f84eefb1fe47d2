# Compiler flags for cmake/clang-msvc-wine.cmake, read after CMake's MSVC
# defaults: no exceptions (there is no Visual C++ runtime to support them).
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_INIT "/DWIN32 /D_WINDOWS ${ZUPSYSODT_MSVC_WINE_FLAGS}")
endforeach()
string(APPEND CMAKE_CXX_FLAGS_INIT " /EHs-c- /GR-")
