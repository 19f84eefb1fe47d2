# Reporting allocates nothing from the heap: a run with 10 result lines makes
# as many heap allocations as a run with 10,000.
#   cmake -DVALGRIND=<valgrind> -DWRITER=<line_writer> -DWORK=<dir>
#         -DLINE_CHARACTERS=<a line's width> -P heap_test.cmake
cmake_minimum_required(VERSION 3.21)
file(MAKE_DIRECTORY ${WORK})
set(counts)
foreach(lines 10 10000)
    execute_process(
        COMMAND ${VALGRIND} --error-exitcode=99 ${WRITER} ${lines}
        OUTPUT_FILE ${WORK}/heap-${lines}.out ERROR_VARIABLE report
        RESULT_VARIABLE code)
    if(NOT code STREQUAL "1")
        message(FATAL_ERROR "line_writer ${lines} under valgrind ended with ${code}:\n${report}")
    endif()
    if(NOT report MATCHES "total heap usage: ([0-9,]+) allocs")
        message(FATAL_ERROR "no heap summary:\n${report}")
    endif()
    list(APPEND counts ${CMAKE_MATCH_1})
    file(SIZE ${WORK}/heap-${lines}.out size)
    math(EXPR want "${lines} * (${LINE_CHARACTERS} + 1) + ${lines} / 3")
    if(NOT size EQUAL want)
        message(FATAL_ERROR "${lines} lines gave ${size} bytes, not ${want}")
    endif()
endforeach()
list(GET counts 0 few)
list(GET counts 1 many)
if(NOT few STREQUAL many)
    message(FATAL_ERROR "10 lines: ${few} allocations; 10000 lines: ${many}")
endif()
message(STATUS "${few} heap allocations for 10 lines and for 10000")
