# Builds the consumer and the checks consumer (configurations/) against the
# installed tree PREFIX in every configuration a user can pick, custom
# "Checks" among them, with Ninja Multi-Config; in each, the consumer's
# program (its DLLs copied beside it by BUILDING.md's recipe) prints what it
# should, and ctest runs the checks under the report tool (checks_output.cmake),
# through the emulator EMULATOR given at configure time.
# DEBUG_WARNING: whether configuring must warn of Debug's second C runtime.
# Other arguments: CONSUMER_DIR, WORK, TOOLCHAIN, CRT, LINKER_FLAGS, PREFIX,
# EMULATOR, CTEST, LINE_CHARACTERS.
cmake_minimum_required(VERSION 3.22)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_output.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/checks_output.cmake)

set(configurations Debug Release RelWithDebInfo MinSizeRel Checks)
set(PROJECT_DIR ${CMAKE_CURRENT_LIST_DIR}/configurations)
set(GENERATOR "Ninja Multi-Config")
set(BUILD_TYPE "")
set(MODE find_package)
file(REMOVE_RECURSE ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/configure_consumer.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} ${configure} "-DCMAKE_CONFIGURATION_TYPES=${configurations}"
        "-DCMAKE_CROSSCOMPILING_EMULATOR=${EMULATOR}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
string(REGEX REPLACE "[ \n]+" " " said "${out}")
if(failed)
    message(FATAL_ERROR "configure failed:\n${out}")
elseif(DEBUG_WARNING AND NOT said MATCHES "Debug configuration links the debug one")
    message(FATAL_ERROR "no warning of Debug's C runtime:\n${out}")
elseif(NOT DEBUG_WARNING AND said MATCHES "Debug configuration")
    message(FATAL_ERROR "a warning of Debug's C runtime:\n${out}")
endif()

# The emulator given runs the checks, not the toolchain file's own.
file(READ ${WORK}/checks/CTestTestfile.cmake tests)
if(NOT tests MATCHES "add_test\\(\\[=\\[passing\\]=\\] \"${EMULATOR}\" ")
    message(FATAL_ERROR "the checks do not run under ${EMULATOR}:\n${tests}")
endif()

foreach(config IN LISTS configurations)
    zupsysodt_run(${CMAKE_COMMAND} --build ${WORK} --config ${config})
    set(folder ${WORK}/consumer/${config})
    execute_process(COMMAND ${EMULATOR} ${folder}/my_checks.exe WORKING_DIRECTORY ${folder}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
    zupsysodt_check_consumer_output("${config}: my_checks" "${code}" "${output}" "${errors}")
    zupsysodt_check_checks_run(${WORK} ${config})
    message(STATUS "${config}: my_checks ran, and ctest ran the checks")
endforeach()
