# The example's output is exactly examples/check_example.expected, the
# README shows that same output, and every result line the README and the
# other DOCS show is one the library could write.
# With USAGE, the README shows the report tool's usage text as it is; with
# HEADER, its API table has a row for each function the header declares.
#   cmake -DEXAMPLE=<program> [-DEMULATOR=<wine>] -DEXPECTED=<file>
#         [-DREADME=<README.md> [-DUSAGE=<usage.txt>] [-DHEADER=<header>]
#          [-DDOCS=<files>]
#          -DLINE_CHARACTERS=<a line's width>]
#         -P check_samples.cmake
cmake_minimum_required(VERSION 3.21)

execute_process(COMMAND ${EMULATOR} ${EXAMPLE} OUTPUT_VARIABLE output
    RESULT_VARIABLE code)
string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT code STREQUAL "0" OR NOT output STREQUAL expected)
    message(FATAL_ERROR "the example ended with ${code} and wrote:\n${output}"
        "expected (${EXPECTED}):\n${expected}")
endif()

if(NOT README)
    message(STATUS "the example's output is as expected")
    return()
endif()
file(READ ${README} readme)
string(FIND "${readme}" "```\n${expected}```" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${README} does not show the example's output as it is")
endif()

if(USAGE)
    file(READ ${USAGE} usage)
    string(FIND "${readme}" "```\n${usage}```" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${README} does not show ${USAGE} as it is")
    endif()
endif()

if(HEADER)
    file(READ ${HEADER} header)
    string(REGEX MATCHALL "ZUPSYSODTTOOLS_API [^(;]*[ *]([A-Za-z_0-9]+)\\(" declared "${header}")
    list(TRANSFORM declared REPLACE ".*[ *]([A-Za-z_0-9]+)\\($" "\\1")
    string(REGEX MATCHALL "\n\\| `[^`(]*[ *]([A-Za-z_0-9]+)\\(" rows "${readme}")
    list(TRANSFORM rows REPLACE ".*[ *]([A-Za-z_0-9]+)\\($" "\\1")
    list(SORT declared)
    list(SORT rows)
    if(NOT declared OR NOT rows STREQUAL declared)
        string(REPLACE ";" ", " declared "${declared}")
        string(REPLACE ";" ", " rows "${rows}")
        message(FATAL_ERROR "${README}'s API table has rows for ${rows}; "
            "${HEADER} declares ${declared}")
    endif()
endif()

foreach(doc IN ITEMS ${README} ${DOCS})
    file(STRINGS ${doc} lines)
    foreach(line IN LISTS lines)
        if(line MATCHES "(\\[ OK \\]|< FAILED >)$")
            string(LENGTH "${line}" length)
            if(NOT length EQUAL LINE_CHARACTERS)
                message(FATAL_ERROR "${doc}: a result line of ${length} characters, "
                    "not ${LINE_CHARACTERS}: ${line}")
            endif()
        endif()
    endforeach()
endforeach()
# The release's version wherever the docs name it: its files, its ZIPs'
# folders, and find_package's version.
if(VERSION)
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
    set(stale)
    foreach(doc IN ITEMS ${README} ${DOCS})
        file(READ ${doc} text)
        string(REGEX MATCHALL
            "ZUPSysOdtTools-[0-9]+\\.[0-9]+\\.[0-9]+-|_[0-9]+\\.[0-9]+\\.[0-9]+-1_|find_package\\(ZUPSysOdtTools [0-9.]+ "
            named "${text}")
        foreach(name IN LISTS named)
            if(NOT name MATCHES "[-_ ]${VERSION}[-_]" AND
               NOT name STREQUAL "find_package(ZUPSysOdtTools ${major_minor} ")
                list(APPEND stale "${doc}: ${name}")
            endif()
        endforeach()
    endforeach()
    if(stale)
        string(REPLACE ";" "\n  " stale "${stale}")
        message(FATAL_ERROR "not version ${VERSION}:\n  ${stale}")
    endif()
endif()
message(STATUS "the example's output and the README's result lines are as written")
