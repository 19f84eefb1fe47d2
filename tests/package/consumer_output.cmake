# Whether the consumer's check program printed CONSUMER_DIR/expected.txt and
# ended with 0; else the script fails with what it printed. Each expected
# line (a message, dots, a tag) is laid out at LINE_CHARACTERS first, so that
# the file holds what the program says, not the layout, which the library's
# own tests hold.
function(zupsysodt_check_consumer_output what code output errors)
    file(STRINGS ${CONSUMER_DIR}/expected.txt lines)
    set(expected "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^(.*[^.])\\.+(\\[ OK \\]|< FAILED >)$")
            message(FATAL_ERROR "expected.txt: not a result line: ${line}")
        endif()
        set(text "${CMAKE_MATCH_1}")
        set(tag "${CMAKE_MATCH_2}")
        string(LENGTH "${text}${tag}" used)
        math(EXPR dots "${LINE_CHARACTERS} - ${used}")
        string(REPEAT "." ${dots} padding)
        string(APPEND expected "${text}${padding}${tag}\n")
    endforeach()
    string(REPLACE "\r\n" "\n" output "${output}")
    if(NOT code STREQUAL "0" OR NOT output STREQUAL expected)
        message(FATAL_ERROR "${what} ended with ${code}:\n${output}${errors}")
    endif()
endfunction()
