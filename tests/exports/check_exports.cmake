# Checks that a built library exports exactly the names of the export list,
# and that these are exactly the names callers import: CALLERS are object
# files of tests/exports/caller.cpp, one per compiler that builds callers.
# MICROSOFT_CALLER, that file compiled for the Microsoft ABI, must import
# the list's Microsoft names; given without LIBRARY, only that is checked,
# and given with it, the message of a list short of a function pairs its
# GCC name with its Microsoft one.
#   cmake [-DLIBRARY=<file> -DFORMAT=elf|pe -DTOOL=<nm or objdump>
#          -DCALLERS=<objects>] -DNM=<nm> -DDEF=<ZUPSysOdtTools.def>
#         [-DMICROSOFT_CALLER=<object>] -P check_exports.cmake
cmake_minimum_required(VERSION 3.21)

function(fail)
    string(REPLACE ";" "\n  " text "${ARGN}")
    message(FATAL_ERROR "${text}")
endfunction()

# What an object file imports of the library, from its undefined symbols.
function(imports_of object out)
    execute_process(COMMAND ${NM} -u ${object}
        OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
        fail("${NM} failed on ${object}")
    endif()
    string(REGEX MATCHALL "U [^\n]+" rows "${listing}")
    set(names)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^U (__imp_)?" "" name "${row}")
        string(STRIP "${name}" name)
        if(name MATCHES "ZUPSysOdt")
            list(APPEND names ${name})
        endif()
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ZUPSysOdtToolsExportList.cmake)
zupsysodt_read_export_list(${DEF} exports)

if(NOT LIBRARY)
    imports_of(${MICROSOFT_CALLER} names)
    list(SORT names)
    set(microsoft ${exports_MICROSOFT})
    list(SORT microsoft)
    if(NOT names STREQUAL microsoft)
        fail("a Visual C++ caller imports:" ${names} "the export list names:" ${microsoft})
    endif()
    message(STATUS "the export list's Microsoft names are what a Visual C++ caller imports")
    return()
endif()

# ELF has no aliases: only the Windows file carries Microsoft's names.
set(expected ${exports_GCC})
if(FORMAT STREQUAL "pe")
    list(APPEND expected ${exports_MICROSOFT})
    list(REMOVE_DUPLICATES expected)
endif()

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

# Where the list is short of a function the library exports, the lines it
# lacks: the GCC name, and the Microsoft name that a Visual C++ caller
# imports for the same function.
function(missing_lines out)
    set(lines)
    set(microsoft_imports)
    if(MICROSOFT_CALLER)
        imports_of(${MICROSOFT_CALLER} microsoft_imports)
    endif()
    foreach(name IN LISTS actual)
        if(name IN_LIST expected)
            continue()
        endif()
        set(line "    ${name}")
        if(name MATCHES "^_Z([0-9]+)")
            string(LENGTH "_Z${CMAKE_MATCH_1}" skip)
            string(SUBSTRING "${name}" ${skip} ${CMAKE_MATCH_1} function)
            foreach(import IN LISTS microsoft_imports)
                if(import MATCHES "^\\?${function}@@")
                    set(line "    ${import}\n    ${name} = ${import}")
                endif()
            endforeach()
        endif()
        list(APPEND lines "${line}")
    endforeach()
    set(${out} ${lines} PARENT_SCOPE)
endfunction()

if(NOT actual STREQUAL expected)
    missing_lines(lines)
    if(lines)
        string(REPLACE ";" "\n" lines "${lines}")
        message(FATAL_ERROR "${DEF} lacks names that ${LIBRARY} exports. "
            "Add them under a line \"; since <the next release>\":\n${lines}")
    endif()
    fail("exports of ${LIBRARY}:" ${actual} "expected:" ${expected})
endif()

set(imported)
foreach(object IN LISTS CALLERS)
    imports_of(${object} names)
    foreach(name IN LISTS names)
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
