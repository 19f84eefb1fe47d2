# Compiles one user of the module lock with Clang's -Wthread-safety. It must
# build, unless lines of it are marked "// lock error": then it must fail
# with a thread-safety error on each of those lines, and on no other.
#   cmake -DCXX=<clang++> -DINCLUDE_DIRS=<dirs> -DSOURCE=<file> -P check_locks.cmake
cmake_minimum_required(VERSION 3.21)
set(includes "")
foreach(dir IN LISTS INCLUDE_DIRS)
    list(APPEND includes -I ${dir})
endforeach()
execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wthread-safety -Werror ${includes} ${SOURCE}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)

file(STRINGS ${SOURCE} lines)
set(expected)
set(number 0)
foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// lock error$")
        list(APPEND expected ${number})
    endif()
endforeach()

get_filename_component(name ${SOURCE} NAME)
string(REGEX MATCHALL "${name}:[0-9]+:[0-9]+: error: [^\n]*\\[-Werror,-Wthread-safety[a-z-]*\\]"
    errors "${out}")
set(found)
foreach(error IN LISTS errors)
    string(REGEX REPLACE "^${name}:([0-9]+):.*" "\\1" number "${error}")
    list(APPEND found ${number})
endforeach()
list(REMOVE_DUPLICATES found)

if(NOT expected)
    if(failed)
        message(FATAL_ERROR "a user that holds the lock did not build:\n${out}")
    endif()
elseif(NOT failed OR NOT found STREQUAL expected)
    message(FATAL_ERROR "expected lock errors on lines ${expected}, found ${found}:\n${out}")
endif()
message(STATUS "${name}: lock errors on lines '${found}', as expected")
