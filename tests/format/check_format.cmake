# Compiles one caller with -Werror=format. It must build, unless lines of it
# are marked "// format error": then it must fail with a format error on each
# of those lines, and on no other.
#   cmake -DCXX=<compiler> -DINCLUDE_DIR=<dir> -DSOURCE=<file> -P check_format.cmake
cmake_minimum_required(VERSION 3.21)
execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wformat -Werror=format
        -I ${INCLUDE_DIR} ${SOURCE}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)

file(STRINGS ${SOURCE} lines)
set(expected)
set(number 0)
foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// format error$")
        list(APPEND expected ${number})
    endif()
endforeach()

# GCC ends such an error with "[-Werror=format=]", Clang with
# "[-Werror,-Wformat]" or a finer "-Wformat-..." group.
get_filename_component(name ${SOURCE} NAME)
string(REGEX MATCHALL "${name}:[0-9]+:[0-9]+: error: [^\n]*\\[-Werror(=format=|,-Wformat[a-z-]*)\\]"
    errors "${out}")
set(found)
foreach(error IN LISTS errors)
    string(REGEX REPLACE "^${name}:([0-9]+):.*" "\\1" number "${error}")
    list(APPEND found ${number})
endforeach()
list(REMOVE_DUPLICATES found)

if(NOT expected)
    if(failed)
        message(FATAL_ERROR "a matching caller did not build:\n${out}")
    endif()
elseif(NOT failed OR NOT found STREQUAL expected)
    message(FATAL_ERROR "expected format errors on lines ${expected}, found ${found}:\n${out}")
endif()
message(STATUS "${name}: format errors on lines '${found}', as expected")
