# Checks that a built library exports exactly the library's seven functions.
#   cmake -DLIBRARY=<file> -DFORMAT=elf|pe -DTOOL=<nm or objdump> -P check_exports.cmake
cmake_minimum_required(VERSION 3.21)
set(expected
    TELVARO_VELM_INTERNAL_ZUPSysOdtTools
    _Z16ZUPSysOdtNewLinev
    _Z27ZUPSysOdtEvaluateReturnCodebPKcz
    _Z29ZUPSysOdtInitializeReturnCodev
    _Z32ZUPSysOdtEvaluateFinalReturnCodev
    _Z36ZUPSysOdtEvaluateFailureReturnedCodePKcz
    _Z36ZUPSysOdtEvaluateSuccessReturnedCodePKcz)

if(FORMAT STREQUAL "elf")
    execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
        OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    # "<address> <type> <name>" per line
    string(REGEX MATCHALL "[^ \n]+ [A-Za-z] [^\n]+" rows "${listing}")
    set(pattern "^[^ ]+ [A-Za-z] (.+)$")
else()
    execute_process(COMMAND ${TOOL} -p ${LIBRARY}
        OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    # The name pointer table: "\t[   0] Name"
    string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" listing "${listing}")
    string(REGEX REPLACE "\n[ \t]*\n.*" "" listing "${listing}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${listing}")
    set(pattern "^\\[ *[0-9]+\\] (.+)$")
endif()
if(failed)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()

set(actual)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "${pattern}" "\\1" name "${row}")
    string(STRIP "${name}" name)
    list(APPEND actual "${name}")
endforeach()
list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
    string(REPLACE ";" "\n  " actual_text "${actual}")
    message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${actual_text}")
endif()
message(STATUS "exports of ${LIBRARY}: the seven functions")
