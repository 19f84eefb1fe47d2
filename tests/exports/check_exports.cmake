# Checks that a built library exports exactly the names of the export list,
# and that these are exactly the names callers import: CALLERS are object
# files of tests/exports/caller.cpp, one per compiler that builds callers.
#   cmake -DLIBRARY=<file> -DFORMAT=elf|pe -DTOOL=<nm or objdump> -DNM=<nm>
#         -DDEF=<ZUPSysOdtTools.def> -DCALLERS=<objects> -P check_exports.cmake
cmake_minimum_required(VERSION 3.21)

function(fail)
    string(REPLACE ";" "\n  " text "${ARGN}")
    message(FATAL_ERROR "${text}")
endfunction()

# The export list: "name" or "name = internal" lines after EXPORTS. ELF has
# no aliases: only the Windows file carries Microsoft's names.
file(STRINGS ${DEF} def_lines)
set(expected)
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
        set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([^ ;=]+)")
        set(name ${CMAKE_MATCH_1})
        if(FORMAT STREQUAL "pe" OR NOT name MATCHES "^\\?")
            list(APPEND expected ${name})
        endif()
    endif()
endforeach()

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
    fail("${TOOL} failed on ${LIBRARY}")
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
    fail("exports of ${LIBRARY}:" ${actual} "expected:" ${expected})
endif()

# What callers import, from their undefined symbols.
set(imported)
foreach(object IN LISTS CALLERS)
    execute_process(COMMAND ${NM} -u ${object}
        OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
        fail("${NM} failed on ${object}")
    endif()
    string(REGEX MATCHALL "U [^\n]+" rows "${listing}")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^U (__imp_)?" "" name "${row}")
        string(STRIP "${name}" name)
        if(NOT name MATCHES "ZUPSysOdt")
            continue()
        endif()
        if(NOT name IN_LIST actual)
            fail("${object} imports ${name}, which ${LIBRARY} does not export")
        endif()
        list(APPEND imported ${name})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES imported)
list(SORT imported)
if(NOT imported STREQUAL actual)
    fail("${LIBRARY} exports names no caller imports; callers import:" ${imported})
endif()
list(LENGTH actual count)
message(STATUS "exports of ${LIBRARY}: the ${count} names callers import")
