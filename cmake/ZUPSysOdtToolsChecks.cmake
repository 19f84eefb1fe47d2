# zupsysodt_add_checks(TARGET [NAME name] [TIMEOUT seconds] [FORMAT junit|tap]
#                      [OUTPUT_DIRECTORY dir] [MARKDOWN file] [ARGS ...])
#
# Adds a ctest test NAME (default: TARGET) that runs the check program
# TARGET with ARGS under ZUPSysOdtReport, as suite NAME: a failed check, or
# a run that did not end well, fails the test with the tool's own exit
# status and summary, and the report lands in OUTPUT_DIRECTORY (default:
# ${CMAKE_BINARY_DIR}/checks) as NAME.xml, or NAME.tap. TIMEOUT (default
# 600) is the tool's --timeout. The program's standard error is captured
# into the report too; MARKDOWN appends the tool's summary in Markdown to
# file, for a CI job's page. Set the test's labels and other properties as
# for any test. On Windows the folders of the DLLs TARGET needs
# (TARGET_RUNTIME_DLLS) come first on the test's PATH, or WINEPATH under a
# cross build's emulator. The details are in BUILDING.md.
include_guard(GLOBAL)

function(zupsysodt_add_checks target)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "NAME;TIMEOUT;FORMAT;OUTPUT_DIRECTORY;MARKDOWN" "ARGS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "zupsysodt_add_checks: unknown arguments: "
            "${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "zupsysodt_add_checks: ${target} is not a target")
    endif()
    if(NOT TARGET ZUPSysOdtTools::ZUPSysOdtReport)
        message(FATAL_ERROR "zupsysodt_add_checks: the report tool "
            "ZUPSysOdtTools::ZUPSysOdtReport is not there: install its package "
            "(zupsysodtreport), or build ZUPSysOdtTools with "
            "ZUPSYSODTTOOLS_BUILD_TOOLS=ON")
    endif()
    if(WIN32 AND CMAKE_VERSION VERSION_LESS 3.22)
        message(FATAL_ERROR "zupsysodt_add_checks: on Windows it needs CMake 3.22 "
            "or newer, which sets the DLLs' folders for a test "
            "(ENVIRONMENT_MODIFICATION); this is ${CMAKE_VERSION}")
    endif()
    set(name ${target})
    if(arg_NAME)
        set(name ${arg_NAME})
    endif()
    set(timeout 600)
    if(arg_TIMEOUT)
        set(timeout ${arg_TIMEOUT})
    endif()
    set(format junit)
    if(arg_FORMAT)
        set(format ${arg_FORMAT})
    endif()
    if(format STREQUAL "junit")
        set(extension xml)
    elseif(format STREQUAL "tap")
        set(extension tap)
    else()
        message(FATAL_ERROR "zupsysodt_add_checks: FORMAT is junit or tap, not ${format}")
    endif()
    set(directory ${CMAKE_BINARY_DIR}/checks)
    if(arg_OUTPUT_DIRECTORY)
        set(directory ${arg_OUTPUT_DIRECTORY})
    endif()
    file(MAKE_DIRECTORY ${directory})
    # In a build tree the tool is built for the checks that run under it.
    if(TARGET ZUPSysOdtReport)
        add_dependencies(${target} ZUPSysOdtReport)
    endif()
    set(markdown "")
    if(arg_MARKDOWN)
        set(markdown --markdown ${arg_MARKDOWN})
    endif()
    set(emulator "")
    if(CMAKE_CROSSCOMPILING)
        set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    # The tool itself is the test: what ctest shows is its summary and its
    # exit status.
    add_test(NAME ${name}
        COMMAND ${emulator} $<TARGET_FILE:ZUPSysOdtTools::ZUPSysOdtReport>
            --format ${format} --suite ${name} --output ${directory}/${name}.${extension}
            --timeout ${timeout} ${markdown} -- $<TARGET_FILE:${target}> ${arg_ARGS})
    if(WIN32)
        set(variable PATH)
        if(NOT CMAKE_HOST_WIN32)
            set(variable WINEPATH)
        endif()
        # Each DLL's folder, as "<dll>/..": Windows drops the name before a
        # "..", whether it is a folder's or a file's.
        set(dlls "$<TARGET_RUNTIME_DLLS:${target}>")
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
            "$<$<BOOL:${dlls}>:${variable}=string_prepend:$<JOIN:${dlls},/..\\;>/..\\;>")
    endif()
endfunction()
