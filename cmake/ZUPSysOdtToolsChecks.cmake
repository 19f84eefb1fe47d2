# zupsysodt_add_checks(TARGET [NAME name] [TIMEOUT seconds] [FORMAT junit|tap]
#                      [OUTPUT_DIRECTORY dir] [ARGS ...])
#
# Adds a ctest test NAME (default: TARGET) that runs the check program
# TARGET with ARGS under ZUPSysOdtReport: a failed check, or a run that did
# not end well, fails the test, and the report lands in OUTPUT_DIRECTORY
# (default: ${CMAKE_BINARY_DIR}/checks) as NAME.xml, or NAME.tap. TIMEOUT
# (default 600) is the tool's --timeout. Set the test's labels and other
# properties as for any test. On Windows the DLLs TARGET needs are found at
# test time (TARGET_RUNTIME_DLLS); a cross build runs through its emulator.
# The details are in BUILDING.md.
include_guard(GLOBAL)

set(_ZUPSYSODT_RUN_CHECKS "${CMAKE_CURRENT_LIST_DIR}/ZUPSysOdtToolsRunChecks.cmake"
    CACHE INTERNAL "Runs a check program under ZUPSysOdtReport for ctest")

function(zupsysodt_add_checks target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;TIMEOUT;FORMAT;OUTPUT_DIRECTORY"
        "ARGS")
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
    # In a build tree the tool is built for the checks that run under it.
    if(TARGET ZUPSysOdtReport)
        add_dependencies(${target} ZUPSysOdtReport)
    endif()
    set(dlls "")
    if(WIN32)
        set(dlls "$<TARGET_RUNTIME_DLLS:${target}>")
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND}
            "-DTOOL=$<TARGET_FILE:ZUPSysOdtTools::ZUPSysOdtReport>"
            "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DDLLS=${dlls}" -DFORMAT=${format} -DTIMEOUT=${timeout}
            "-DOUTPUT=${directory}/${name}.${extension}"
            "-DARGUMENTS=${arg_ARGS}"
            -P ${_ZUPSYSODT_RUN_CHECKS})
endfunction()
