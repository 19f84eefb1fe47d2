# Each result line reaches the kernel as exactly one write(2) or writev(2).
# line_writer never writes through stdio, so its stdout has no orientation,
# which an empty line left in stdio's buffer would give it: the library
# writes the empty line itself, a write of its own.
#   cmake -DSTRACE=<strace> -DWRITER=<line_writer> -DWORK=<dir>
#         -DLINE_CHARACTERS=<a line's width> -P write_test.cmake
cmake_minimum_required(VERSION 3.21)
file(MAKE_DIRECTORY ${WORK})
set(lines 30)
execute_process(
    COMMAND ${STRACE} -f -qq -e trace=write,writev -e signal=none -o ${WORK}/trace.txt
        ${WRITER} ${lines}
    OUTPUT_FILE ${WORK}/write.out ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code STREQUAL "1")
    message(FATAL_ERROR "strace line_writer ended with ${code}:\n${errors}")
endif()

file(STRINGS ${WORK}/trace.txt trace)
set(sizes)
foreach(call IN LISTS trace)
    if(call MATCHES " writev?\\(1, .*\\) += ([0-9-]+)$")
        list(APPEND sizes ${CMAKE_MATCH_1})
    endif()
endforeach()

# Result line i is its width and a newline, after an empty line of 1 before
# every third.
math(EXPR line "${LINE_CHARACTERS} + 1")
set(expected)
math(EXPR last "${lines} - 1")
foreach(i RANGE ${last})
    math(EXPR position "${i} % 3")
    if(position EQUAL 2)
        list(APPEND expected 1)
    endif()
    list(APPEND expected ${line})
endforeach()
if(NOT sizes STREQUAL expected)
    string(REPLACE ";" " " sizes "${sizes}")
    message(FATAL_ERROR "writes to stdout of sizes: ${sizes}")
endif()
message(STATUS "${lines} result lines, ${lines} writes of them")
