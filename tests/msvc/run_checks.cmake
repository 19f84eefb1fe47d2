# Builds the Microsoft-ABI check programs against a build tree, or runs one
# of their checks under Wine.
#   MODE=build:   SOURCE_DIR, WORK, GENERATOR, TOOLCHAIN, INCLUDE_DIR, BIN_DIR,
#                 IMPORT_LIBRARY, and EXTRA configure arguments
#   MODE=lines:   WORK, EMULATOR, EXPECTED; the exact output, on a pipe and
#                 on a file, and the exit code
#   MODE=threads: WORK, EMULATOR, LINE_CHARACTERS; every line whole, each
#                 thread's in order
#   MODE=unicode: WORK, EMULATOR, EXPECTED, STREAM_MODE (wtext, u16text,
#                 u8text); EXPECTED's text in the stream's encoding
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

set(program ${WORK}/msvc_checks.exe)

if(MODE STREQUAL "build")
    file(REMOVE_RECURSE ${WORK})
    zupsysodt_run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR}
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
        -DZUPSYSODT_INCLUDE_DIR=${INCLUDE_DIR} -DZUPSYSODT_BIN_DIR=${BIN_DIR}
        -DZUPSYSODT_IMPORT_LIBRARY=${IMPORT_LIBRARY} ${EXTRA})
    zupsysodt_run(${CMAKE_COMMAND} --build ${WORK})
    message(STATUS "built ${program}")

elseif(MODE STREQUAL "lines")
    file(READ ${EXPECTED} expected)
    foreach(destination pipe file)
        if(destination STREQUAL "pipe")
            execute_process(COMMAND ${EMULATOR} ${program} lines
                WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE output RESULT_VARIABLE code)
        else()
            execute_process(COMMAND ${EMULATOR} ${program} lines
                WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${WORK}/lines.txt RESULT_VARIABLE code)
            file(READ ${WORK}/lines.txt output)
        endif()
        # Text mode: every newline leaves the stream as "\r\n".
        string(REPLACE "\r\n" "\n" output "${output}")
        if(NOT output STREQUAL expected)
            message(FATAL_ERROR "on a ${destination} the program wrote:\n${output}"
                "expected:\n${expected}")
        endif()
        if(NOT code STREQUAL "1")
            message(FATAL_ERROR "on a ${destination} the exit code was ${code}, not 1")
        endif()
    endforeach()
    message(STATUS "the exact lines, in the order written, on a pipe and on a file")

elseif(MODE STREQUAL "threads")
    execute_process(COMMAND ${EMULATOR} ${program} threads
        WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE output RESULT_VARIABLE code)
    if(NOT code STREQUAL "1")
        message(FATAL_ERROR "the exit code was ${code}, not 1")
    endif()
    string(REPLACE "\r\n" "\n" output "${output}")
    string(REGEX REPLACE "\n$" "" output "${output}")
    string(REPLACE ";" "," output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(host_next 0)
    foreach(t RANGE 7)
        set(next_${t} 0)
    endforeach()
    set(failed 0)
    foreach(line IN LISTS lines)
        if(line MATCHES "^host line ([0-9]+)$")
            if(NOT CMAKE_MATCH_1 EQUAL host_next)
                message(FATAL_ERROR "host line out of order: ${line}")
            endif()
            math(EXPR host_next "${host_next} + 1")
            continue()
        endif()
        string(LENGTH "${line}" length)
        if(NOT length EQUAL LINE_CHARACTERS OR NOT line MATCHES
                "^thread ([0-7]) line ([0-9]+)\\.+(\\[ OK \\]|< FAILED >)$")
            message(FATAL_ERROR "broken line: '${line}'")
        endif()
        set(t ${CMAKE_MATCH_1})
        if(NOT CMAKE_MATCH_2 EQUAL next_${t})
            message(FATAL_ERROR "thread ${t} out of order: ${line}")
        endif()
        math(EXPR next_${t} "${next_${t}} + 1")
        if(CMAKE_MATCH_3 STREQUAL "< FAILED >")
            math(EXPR failed "${failed} + 1")
        endif()
    endforeach()
    foreach(t RANGE 7)
        if(NOT next_${t} EQUAL 200)
            message(FATAL_ERROR "thread ${t} wrote ${next_${t}} lines, not 200")
        endif()
    endforeach()
    if(NOT host_next EQUAL 800 OR NOT failed EQUAL 1)
        message(FATAL_ERROR "${host_next} host lines, ${failed} failed: want 800 and 1")
    endif()
    message(STATUS "8 x 200 result lines and 800 host lines, all whole and in order")
elseif(MODE STREQUAL "unicode")
    execute_process(COMMAND ${EMULATOR} ${program} unicode ${STREAM_MODE}
        WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${WORK}/${STREAM_MODE}.txt
        RESULT_VARIABLE code)
    if(NOT code STREQUAL "0")
        message(FATAL_ERROR "the exit code was ${code}, not 0 (3: the mode was changed)")
    endif()
    # Text mode's CR LF, then each byte as UTF-16LE, or as it is in UTF-8.
    file(READ ${EXPECTED} expected HEX)
    string(REPLACE "0a" "0d0a" expected "${expected}")
    if(NOT STREAM_MODE STREQUAL "u8text")
        string(REGEX REPLACE "(..)" "\\100" expected "${expected}")
    endif()
    file(READ ${WORK}/${STREAM_MODE}.txt output HEX)
    if(NOT output STREQUAL expected)
        file(READ ${WORK}/${STREAM_MODE}.txt text)
        message(FATAL_ERROR "in ${STREAM_MODE} the program wrote (hex):\n${output}\n"
            "expected:\n${expected}\n(as text: ${text})")
    endif()
    message(STATUS "the lines and empty lines in ${STREAM_MODE}, between the host's")
else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
