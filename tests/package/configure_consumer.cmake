# The configure command of a consumer project, in configure, from the
# variables the package tests' scripts take: CONSUMER_DIR, WORK, GENERATOR,
# BUILD_TYPE, CXX, CXX_FLAGS, LINKER_FLAGS, TOOLCHAIN, CRT, PREFIX, MODE
# (subproject: with LIBRARY_DIR's sources, fetchcontent: the same through
# FetchContent; else from the installed PREFIX),
# and PROJECT_DIR, the project to configure where it is not CONSUMER_DIR.
if(NOT PROJECT_DIR)
    set(PROJECT_DIR ${CONSUMER_DIR})
endif()
set(configure -S ${PROJECT_DIR} -B ${WORK} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
# Flags given replace the toolchain's own: only pass those there are.
string(STRIP "${CXX_FLAGS}" CXX_FLAGS)
string(STRIP "${LINKER_FLAGS}" LINKER_FLAGS)
if(CXX_FLAGS)
    list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(LINKER_FLAGS)
    list(APPEND configure "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")
endif()
if(TOOLCHAIN)
    # A cross build finds packages below its root paths.
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
        -DCMAKE_FIND_ROOT_PATH=${PREFIX})
    if(CRT)
        list(APPEND configure -DZUPSYSODTTOOLS_WINDOWS_CRT=${CRT})
    endif()
else()
    list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(MODE STREQUAL "subproject")
    list(APPEND configure -DZUPSYSODT_SUBPROJECT_DIR=${LIBRARY_DIR})
elseif(MODE STREQUAL "fetchcontent")
    list(APPEND configure -DZUPSYSODT_FETCH=ON
        -DFETCHCONTENT_SOURCE_DIR_ZUPSYSODTTOOLS=${LIBRARY_DIR})
else()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
