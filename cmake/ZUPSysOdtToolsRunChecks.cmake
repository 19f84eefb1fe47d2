# The test that zupsysodt_add_checks adds: runs PROGRAM with ARGUMENTS under
# the report tool TOOL (through EMULATOR, where one is given), with the
# folders of DLLS on the DLL search path, and fails where the tool does.
#   cmake -DTOOL=... -DPROGRAM=... -DFORMAT=junit|tap -DOUTPUT=... -DTIMEOUT=...
#         [-DEMULATOR=...] [-DDLLS=...] [-DARGUMENTS=...] -P ZUPSysOdtToolsRunChecks.cmake
cmake_minimum_required(VERSION 3.21)

set(folders "")
foreach(dll IN LISTS DLLS)
    get_filename_component(folder "${dll}" DIRECTORY)
    file(TO_NATIVE_PATH "${folder}" folder)
    list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
if(folders)
    if(EMULATOR)
        # Wine's own search path for DLLs.
        string(JOIN ";" path ${folders} "$ENV{WINEPATH}")
        set(ENV{WINEPATH} "${path}")
    elseif(CMAKE_HOST_WIN32)
        string(JOIN ";" path ${folders} "$ENV{PATH}")
        set(ENV{PATH} "${path}")
    endif()
endif()

get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(
    COMMAND ${EMULATOR} ${TOOL} --format ${FORMAT} --output ${OUTPUT}
        --timeout ${TIMEOUT} -- ${PROGRAM} ${ARGUMENTS}
    RESULT_VARIABLE code)
if(NOT code STREQUAL "0")
    message(FATAL_ERROR "ZUPSysOdtReport ended with ${code}; report in ${OUTPUT}")
endif()
