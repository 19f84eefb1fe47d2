# Builds the checks consumer against ZUPSysOdtTools, runs its ctest and
# reads what came of it: one test of two failed, with the tool's summary
# in ctest's output, and the reports where zupsysodt_add_checks puts them.
#   MODE=find_package: from the installed tree PREFIX
#   MODE=subproject:   with the library's sources LIBRARY_DIR added
# Other arguments: CONSUMER_DIR, WORK, GENERATOR, CXX, CXX_FLAGS,
# LINKER_FLAGS, BUILD_TYPE, TOOLCHAIN, CRT, CTEST.
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

file(REMOVE_RECURSE ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/configure_consumer.cmake)
zupsysodt_run(${CMAKE_COMMAND} ${configure})
zupsysodt_run(${CMAKE_COMMAND} --build ${WORK})

execute_process(COMMAND ${CTEST} --test-dir ${WORK} --output-on-failure
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
set(log "ctest ended with ${code}:\n${output}${errors}")
if(code STREQUAL "0" OR NOT output MATCHES "50% tests passed, 1 tests failed out of 2")
    message(FATAL_ERROR "not one failure of two: ${log}")
endif()
if(NOT output MATCHES "failing_checks \\(Failed\\)" OR
   NOT output MATCHES "failed checks:\n  failing[^\n]*: disk has space")
    message(FATAL_ERROR "the failure or the tool's summary missing: ${log}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${WORK} -L nightly -N
    OUTPUT_VARIABLE labelled)
if(NOT labelled MATCHES "Total Tests: 1")
    message(FATAL_ERROR "the label set on the test was lost:\n${labelled}")
endif()

file(READ ${WORK}/checks/failing_checks.xml failing)
file(READ ${WORK}/checks/passing.xml passing)
if(NOT failing MATCHES "<testsuites name=\"[^\"]*\" tests=\"3\" failures=\"1\" errors=\"0\"[ >]"
   OR NOT failing MATCHES "<testcase name=\"disk has space\"[^>]*>\n *<failure")
    message(FATAL_ERROR "the failing report does not list the failure:\n${failing}")
endif()
if(NOT passing MATCHES "<testsuites name=\"[^\"]*\" tests=\"2\" failures=\"0\" errors=\"0\"[ >]")
    message(FATAL_ERROR "the passing report is not green:\n${passing}")
endif()
message(STATUS "${MODE}: ctest ran the checks under the report tool")
