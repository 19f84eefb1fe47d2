# Builds the checks consumer against ZUPSysOdtTools, runs its ctest and
# reads what came of it (checks_output.cmake).
#   MODE=find_package: from the installed tree PREFIX
#   MODE=subproject:   with the library's sources LIBRARY_DIR added
#   MODE=fetchcontent: the same through FetchContent
# Other arguments: CONSUMER_DIR, WORK, GENERATOR, CXX, CXX_FLAGS,
# LINKER_FLAGS, BUILD_TYPE, TOOLCHAIN, CRT, CTEST.
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/checks_output.cmake)

file(REMOVE_RECURSE ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/configure_consumer.cmake)
zupsysodt_run(${CMAKE_COMMAND} ${configure})
zupsysodt_run(${CMAKE_COMMAND} --build ${WORK})

zupsysodt_check_checks_run(${WORK} "")
message(STATUS "${MODE}: ctest ran the checks under the report tool")
