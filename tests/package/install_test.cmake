# Installs a build into WORK/stage, moves the tree to WORK/prefix and checks
# that nothing in it points back at the build, the sources or the stage.
#   cmake -DBUILD_DIR=<dir> -DSOURCE_DIR=<dir> -DWORK=<dir> -DPLATFORM=linux|windows
#         -DVERSION=<project version> [-DREADELF=<readelf>]
#         [-DIMPORT_LIBRARIES=<the Windows import libraries, relative>]
#         [-DTOOLS=<tool file names>] -P install_test.cmake
cmake_minimum_required(VERSION 3.21)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/stage
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "install failed:\n${log}")
endif()
file(RENAME ${WORK}/stage ${WORK}/prefix)
set(prefix ${WORK}/prefix)

if(PLATFORM STREQUAL "windows")
    set(expected bin/ZUPSysOdtTools.dll bin/VORSysMultiThreading.dll ${IMPORT_LIBRARIES}
        share/ZUPSysOdtTools/toolchains/mingw-w64-x86_64.cmake
        share/ZUPSysOdtTools/toolchains/clang-msvc-wine.cmake)
else()
    set(expected lib/libZUPSysOdtTools.so lib/libVORSysMultiThreading.so)
endif()
list(APPEND expected
    include/ZUPSysOdtTools/ZUPSysOdtTools.h
    lib/cmake/ZUPSysOdtTools/ZUPSysOdtToolsConfig.cmake
    lib/cmake/ZUPSysOdtTools/ZUPSysOdtToolsConfigVersion.cmake
    lib/cmake/ZUPSysOdtTools/ZUPSysOdtToolsTargets.cmake
    lib/pkgconfig/ZUPSysOdtTools.pc)
foreach(tool IN LISTS TOOLS)
    list(APPEND expected bin/${tool})
endforeach()
foreach(file IN LISTS expected)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# Text files must not name the places the tree came from.
file(GLOB_RECURSE text_files ${prefix}/*.cmake ${prefix}/*.pc ${prefix}/*.h)
foreach(file IN LISTS text_files)
    file(READ ${file} content)
    foreach(place ${BUILD_DIR} ${SOURCE_DIR} ${WORK}/stage)
        string(FIND "${content}" "${place}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${file} names ${place}")
        endif()
    endforeach()
endforeach()

# Libraries find each other by a path relative to themselves.
if(READELF)
    file(GLOB libraries ${prefix}/lib/*.so)
    foreach(library IN LISTS libraries)
        execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic)
        string(REGEX MATCHALL "Library (rpath|runpath): \\[[^]]*\\]" paths "${dynamic}")
        foreach(path IN LISTS paths)
            if(path MATCHES "\\[/|:/")
                message(FATAL_ERROR "${library}: ${path}")
            endif()
        endforeach()
    endforeach()
endif()
# The package serves requests for its own major version, up to itself.
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
set(requests "${major}:TRUE" "${VERSION}:TRUE" "${major}.${next_minor}:FALSE"
    "${next_major}:FALSE")
if(major GREATER 0)
    math(EXPR previous_major "${major} - 1")
    list(APPEND requests "${previous_major}:FALSE")
endif()
set(CMAKE_SIZEOF_VOID_P 8)
foreach(request IN LISTS requests)
    string(REPLACE ":" ";" request ${request})
    list(GET request 0 PACKAGE_FIND_VERSION)
    list(GET request 1 want)
    string(REPLACE "." ";" find_parts ${PACKAGE_FIND_VERSION})
    list(GET find_parts 0 PACKAGE_FIND_VERSION_MAJOR)
    unset(PACKAGE_VERSION_COMPATIBLE)
    include(${prefix}/lib/cmake/ZUPSysOdtTools/ZUPSysOdtToolsConfigVersion.cmake)
    if(NOT PACKAGE_VERSION_COMPATIBLE STREQUAL want)
        message(FATAL_ERROR "version ${PACKAGE_VERSION} answers "
            "${PACKAGE_VERSION_COMPATIBLE} to a request for ${PACKAGE_FIND_VERSION}")
    endif()
endforeach()

message(STATUS "installed and moved to ${prefix}")
