# The project's CMake functions: its targets' build choices, finding what the
# build and the tests need, Windows modules and install helpers.
# Gives a target of this project its language level, warnings and
# sanitizers.
function(zupsysodt_project_target target)
    target_compile_features(${target} PRIVATE cxx_std_17)
    target_link_libraries(${target} PRIVATE
        $<BUILD_INTERFACE:zupsysodt_build_options>)
endfunction()

# Finds a program the build needs: zupsysodt_require_program(<variable>
# <Debian package> <names>...). Missing, the configure step fails and names
# the package that brings it.
function(zupsysodt_require_program variable package)
    find_program(${variable} NAMES ${ARGN})
    if(NOT ${variable})
        message(FATAL_ERROR "${ARGV2} not found: install ${package}")
    endif()
endfunction()

# Finds a program a test needs, as zupsysodt_require_program does, so that no
# test drops out; with ZUPSYSODTTOOLS_REQUIRE_TEST_TOOLS off, <variable>
# stays NOTFOUND and the tests that need it are left out
# (zupsysodt_tests_need).
function(zupsysodt_find_test_tool variable package)
    find_program(${variable} NAMES ${ARGN})
    if(NOT ${variable})
        if(CMAKE_HOST_WIN32)
            set(remedy "put it on PATH, or give -D${variable}=<path>")
        else()
            set(remedy "install ${package}")
        endif()
        zupsysodt_missing(${variable} "${ARGV2}" "${remedy}")
    endif()
endfunction()

# <what>, which <variable> stands for, is not there and <remedy> brings it:
# the configure step fails, or with ZUPSYSODTTOOLS_REQUIRE_TEST_TOOLS off it
# is noted for zupsysodt_tests_need.
function(zupsysodt_missing variable what remedy)
    if(ZUPSYSODTTOOLS_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR "${what} not found: ${remedy}")
    endif()
    set_property(GLOBAL PROPERTY ZUPSYSODT_MISSING_${variable} "${what} (${remedy})")
endfunction()

# Sets <result> true when every one of the <variables> is, that is when all
# that <tests> need was found; else notes them as left out, for
# zupsysodt_name_left_out.
function(zupsysodt_tests_need result tests)
    set(missing "")
    foreach(variable IN LISTS ARGN)
        if(NOT ${variable})
            # (What depends on a missing tool has no note of its own.)
            get_property(what GLOBAL PROPERTY ZUPSYSODT_MISSING_${variable})
            if(what)
                list(APPEND missing "${what}")
            endif()
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        set_property(GLOBAL APPEND PROPERTY ZUPSYSODT_LEFT_OUT "${tests}: no ${missing}")
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The configure step's last word on the tests: which were left out and why.
function(zupsysodt_name_left_out)
    get_property(left_out GLOBAL PROPERTY ZUPSYSODT_LEFT_OUT)
    if(left_out)
        list(JOIN left_out "\n  " left_out)
        message(WARNING "Tests left out, for want of what they need:\n  ${left_out}\n"
            "Every other test is built and run.")
    endif()
endfunction()

# Windows module files: no "lib" prefix, and no MinGW runtime DLL needed
# beside them. The modules throw nothing: without exception support the
# static runtime brings no winpthread along.
function(zupsysodt_windows_module target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
        target_compile_options(${target} PRIVATE -fno-exceptions)
    endif()
    zupsysodt_static_runtime(${target})
endfunction()

# The binary interface of the project's shared libraries: the version and
# the major one as the soname's, hidden symbols unless exported, the
# threads library on POSIX, and on Windows a module file with the version
# resource and its description.
function(zupsysodt_shared_library target description)
    if(NOT WIN32)
        find_package(Threads REQUIRED)
        target_link_libraries(${target} PRIVATE Threads::Threads)
    endif()
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    zupsysodt_windows_module(${target})
    zupsysodt_version_resource(${target} "${description}")
endfunction()

# Gives a Windows module (DLL or program) the project's version resource,
# with its file name and description.
function(zupsysodt_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(ZUPSYSODT_RC_TYPE VFT_APP)
        set(ZUPSYSODT_RC_FILE ${target}.exe)
    else()
        set(ZUPSYSODT_RC_TYPE VFT_DLL)
        set(ZUPSYSODT_RC_FILE ${target}.dll)
    endif()
    set(ZUPSYSODT_RC_DESCRIPTION "${description}")
    set(ZUPSYSODT_RC_VERSION
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/ZUPSysOdtTools/src/ZUPSysOdtTools.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# Links libgcc, libstdc++ and winpthread into a MinGW-built binary.
function(zupsysodt_static_runtime target)
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# Installs <file> into <destination> with <component>'s files, compressed
# with gzip -9n (as Debian wants) under the name <file>.gz when <compress>.
function(zupsysodt_install_file file destination component compress)
    if(compress)
        find_program(ZUPSYSODT_GZIP gzip REQUIRED)
        get_filename_component(name ${file} NAME)
        string(MAKE_C_IDENTIFIER "${component}_${name}" target)
        set(compressed ${CMAKE_CURRENT_BINARY_DIR}/gz/${component}/${name}.gz)
        add_custom_command(OUTPUT ${compressed}
            COMMAND ${CMAKE_COMMAND} -E make_directory gz/${component}
            COMMAND ${ZUPSYSODT_GZIP} -9nc ${file} > ${compressed}
            DEPENDS ${file} VERBATIM)
        add_custom_target(gzip_${target} ALL DEPENDS ${compressed})
        set(file ${compressed})
    endif()
    install(FILES ${file} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# Installs a manual page into section <section> with the component's files.
function(zupsysodt_install_manual page section component)
    zupsysodt_install_file(${page} ${CMAKE_INSTALL_MANDIR}/man${section}
        ${component} ${ZUPSYSODTTOOLS_DEBIAN_LAYOUT})
endfunction()
