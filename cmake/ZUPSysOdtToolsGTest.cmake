# GoogleTest: an installed package (Debian's libgtest-dev, vcpkg's gtest
# through vcpkg's toolchain file, Conan's, ...), or else its sources, given
# by ZUPSYSODT_GTEST_SOURCE_DIR (Debian's googletest puts them in
# /usr/src/googletest; the cross builds use them, as they cannot link the
# host's libraries).
find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
    if(NOT EXISTS "${ZUPSYSODT_GTEST_SOURCE_DIR}/CMakeLists.txt")
        if(CMAKE_HOST_WIN32)
            set(remedy "install it (vcpkg install gtest, and configure with vcpkg's "
                "toolchain file), or give its sources with -DZUPSYSODT_GTEST_SOURCE_DIR=<folder>")
        else()
            set(remedy "install libgtest-dev and googletest, or give its sources with "
                "-DZUPSYSODT_GTEST_SOURCE_DIR=<folder>")
        endif()
        message(FATAL_ERROR "GoogleTest not found: " ${remedy})
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${ZUPSYSODT_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    # Its headers are a system's: their warnings are not the project's.
    foreach(target gtest gtest_main)
        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        set_target_properties(${target} PROPERTIES
            INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
    endforeach()
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endif()
