# Reads the export list, ZUPSysOdtTools.def: after EXPORTS, each C++
# function as "<Microsoft name>" and "<GCC name> = <Microsoft name>", a C
# function as "<name>", each after a line "; since <release>" that names the
# release that first exported it (a comment to the linkers, which take none
# at a line's end). Sets, in the caller's scope:
#   <prefix>_MICROSOFT  the names a Visual C++ caller imports
#   <prefix>_GCC        the names a GCC or MinGW caller imports
#   <prefix>_SINCE      "<GCC name> <since>" for each of them
# Used in project and in script mode (-P).
function(zupsysodt_read_export_list def prefix)
    file(STRINGS ${def} lines)
    set(microsoft)
    set(gcc)
    set(since)
    set(in_exports FALSE)
    set(version)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "EXPORTS")
            set(in_exports TRUE)
        elseif(in_exports AND line MATCHES "^; since ([0-9]+\\.[0-9]+\\.[0-9]+)$")
            set(version ${CMAKE_MATCH_1})
        elseif(NOT in_exports OR line MATCHES "^;" OR line STREQUAL "")
        elseif(line MATCHES "^([^ ;=]+)( = ([^ ;]+))?$")
            set(name ${CMAKE_MATCH_1})
            set(alias "${CMAKE_MATCH_2}")
            if(name MATCHES "^\\?")
                list(APPEND microsoft ${name})
                continue()
            endif()
            if(alias STREQUAL "")
                list(APPEND microsoft ${name})
            endif()
            if(NOT version)
                message(FATAL_ERROR "${def}: ${name} comes after no \"; since <release>\"")
            endif()
            list(APPEND gcc ${name})
            list(APPEND since "${name} ${version}")
        else()
            message(FATAL_ERROR "${def}: cannot read \"${line}\"")
        endif()
    endforeach()
    set(${prefix}_MICROSOFT ${microsoft} PARENT_SCOPE)
    set(${prefix}_GCC ${gcc} PARENT_SCOPE)
    set(${prefix}_SINCE ${since} PARENT_SCOPE)
endfunction()
