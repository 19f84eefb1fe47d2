# Reads a DLL's version resource back with windres and checks what it says.
#   cmake -DWINDRES=<windres> -DMODULE=<dll> -DVERSION=<x.y.z>
#         -DDESCRIPTION=<text> -P check_version_resource.cmake
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${WINDRES} -i ${MODULE} -O rc
    OUTPUT_VARIABLE rc ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${WINDRES} could not read ${MODULE}: ${errors}")
endif()
string(REPLACE "." "," numbers "${VERSION}")
get_filename_component(file ${MODULE} NAME)
foreach(want
        "FILEVERSION ${numbers},0"
        "VALUE \"FileDescription\", \"${DESCRIPTION}\""
        "VALUE \"InternalName\", \"${file}\""
        "VALUE \"OriginalFilename\", \"${file}\""
        "VALUE \"FileVersion\", \"${VERSION}\"")
    string(REGEX REPLACE "([][.*+?()\\\\^$])" "\\\\\\1" pattern "${want}")
    string(REGEX REPLACE " +" " +" pattern "${pattern}")
    string(REPLACE "," ", *" pattern "${pattern}")
    if(NOT rc MATCHES "${pattern}")
        message(FATAL_ERROR "${MODULE}'s version resource lacks ${want}:\n${rc}")
    endif()
endforeach()
message(STATUS "${MODULE}: version resource ${VERSION}, FileDescription ${DESCRIPTION}")
