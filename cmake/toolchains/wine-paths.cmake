# Where Wine's CRT and Windows headers and its PE import libraries are
# (Debian: libwine-dev); read by clang-msvc-wine.cmake and by the builds
# whose tests use it.
set(ZUPSYSODT_WINE_INCLUDE /usr/include/wine/wine CACHE PATH "Wine's CRT and Windows headers")
set(ZUPSYSODT_WINE_LIBS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH
    "Wine's PE import libraries")
