# Whether ctest ran the checks consumer's two tests in WORK as it should
# (one of two failed, with the tool's summary and no CMake error in ctest's
# output, the test's label kept, each report where zupsysodt_add_checks puts
# it and named after its test, standard error in it, and the Markdown
# summary); else the script fails with what ctest said.
# CONFIG: the configuration to test, in a multi-configuration build.
function(zupsysodt_check_checks_run work config)
    set(options "")
    if(config)
        set(options -C ${config})
    endif()
    execute_process(COMMAND ${CTEST} --test-dir ${work} --output-on-failure ${options}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
    set(log "ctest ${options} ended with ${code}:\n${output}${errors}")
    if(code STREQUAL "0" OR NOT output MATCHES "50% tests passed, 1 tests failed out of 2")
        message(FATAL_ERROR "not one failure of two: ${log}")
    endif()
    if(NOT output MATCHES "failing_checks \\(Failed\\)" OR
       NOT output MATCHES "failed checks:\n  failing_checks[^\n]*: disk has space")
        message(FATAL_ERROR "the failure or the tool's summary missing: ${log}")
    endif()
    if(output MATCHES "CMake Error")
        message(FATAL_ERROR "a failed check shows as a CMake error: ${log}")
    endif()
    execute_process(COMMAND ${CTEST} --test-dir ${work} -L nightly -N ${options}
        OUTPUT_VARIABLE labelled)
    if(NOT labelled MATCHES "Total Tests: 1")
        message(FATAL_ERROR "the label set on the test was lost:\n${labelled}")
    endif()

    file(READ ${work}/checks/failing_checks.xml failing)
    file(READ ${work}/checks/passing.xml passing)
    if(NOT failing MATCHES "<testsuites name=\"failing_checks\" tests=\"3\" failures=\"1\" errors=\"0\"[ >]"
       OR NOT failing MATCHES "<testsuite name=\"failing_checks.1\""
       # Standard error's line, written right before the check, is its reason.
       OR NOT failing MATCHES "<testcase name=\"disk has space\"[^>]*>\n *<failure message=\"error: 0 bytes free\">error: 0 bytes free\n</failure>")
        message(FATAL_ERROR "the failing report does not list the failure, and standard error:\n${failing}")
    endif()
    file(READ ${work}/checks/summary.md summary)
    foreach(line "### failing\\_checks: failed\n"
            "| failing\\_checks\\.1 | disk has space | error\\: 0 bytes free |")
        string(FIND "${summary}" "${line}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "the Markdown summary does not say '${line}':\n${summary}")
        endif()
    endforeach()
    file(REMOVE ${work}/checks/summary.md)
    if(NOT passing MATCHES "<testsuites name=\"passing\" tests=\"2\" failures=\"0\" errors=\"0\"[ >]")
        message(FATAL_ERROR "the passing report is not green:\n${passing}")
    endif()
    file(REMOVE ${work}/checks/failing_checks.xml ${work}/checks/passing.xml)
endfunction()
