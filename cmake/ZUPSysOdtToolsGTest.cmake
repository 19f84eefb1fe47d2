# GoogleTest: the installed package, or else the sources Debian ships
# (used for the cross build, which cannot link the host's libraries).
find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
    set(ZUPSYSODT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources, built when no installed package is found")
    if(NOT EXISTS ${ZUPSYSODT_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest not found: install libgtest-dev and googletest")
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
