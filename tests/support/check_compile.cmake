# Compiles one source with a compiler's checks as errors. It must build,
# unless lines of it are marked "// MARK": then it must fail with an error
# of the checks on each of those lines, and on no other.
#   cmake -DCXX=<compiler> -DFLAGS=<flags> -DINCLUDE_DIRS=<dirs>
#         -DMARK=<what a marked line ends in> -DERRORS=<regex of the checks'
#         error tags> -DSOURCE=<file> -P check_compile.cmake
cmake_minimum_required(VERSION 3.21)
set(includes "")
foreach(dir IN LISTS INCLUDE_DIRS)
    list(APPEND includes -I ${dir})
endforeach()
execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only ${FLAGS} ${includes} ${SOURCE}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)

file(STRINGS ${SOURCE} lines)
set(expected)
set(number 0)
foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// ${MARK}$")
        list(APPEND expected ${number})
    endif()
endforeach()

get_filename_component(name ${SOURCE} NAME)
string(REGEX MATCHALL "${name}:[0-9]+:[0-9]+: error: [^\n]*\\[${ERRORS}\\]" errors "${out}")
set(found)
foreach(error IN LISTS errors)
    string(REGEX REPLACE "^${name}:([0-9]+):.*" "\\1" number "${error}")
    list(APPEND found ${number})
endforeach()
list(REMOVE_DUPLICATES found)

if(NOT expected)
    if(failed)
        message(FATAL_ERROR "${name} did not build:\n${out}")
    endif()
elseif(NOT failed OR NOT found STREQUAL expected)
    message(FATAL_ERROR "expected errors on lines ${expected}, found ${found}:\n${out}")
endif()
message(STATUS "${name}: errors on lines '${found}', as expected")
