# Checks that a Windows module imports only Windows system DLLs, the C
# runtime of its flavour and the modules named in ALLOWED: no MinGW runtime
# DLL must ship beside it, and it shares the C runtime of its hosts.
#   cmake -DMODULE=<dll> -DOBJDUMP=<objdump> -DCRT=ucrt|msvcrt
#         [-DALLOWED=<a;b>] -P check_imports.cmake
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${listing}")
set(system_dlls kernel32.dll ntdll.dll user32.dll advapi32.dll ws2_32.dll)
set(bad)
set(seen)
set(crt_seen FALSE)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "DLL Name: *" "" name "${row}")
    string(STRIP "${name}" name)
    list(APPEND seen ${name})
    string(TOLOWER "${name}" lower)
    if(CRT STREQUAL "ucrt")
        set(is_crt FALSE)
        # A DLL built by Visual C++ imports its runtime beside the UCRT
        # (the Debug ones in a Debug build).
        if(lower MATCHES "^(ucrtbased?\\.dll|api-ms-win-crt-.*|vcruntime140(_1)?d?\\.dll)$")
            set(is_crt TRUE)
        endif()
    else()
        string(COMPARE EQUAL "${lower}" "msvcrt.dll" is_crt)
    endif()
    if(is_crt)
        set(crt_seen TRUE)
    elseif(NOT lower IN_LIST system_dlls AND NOT name IN_LIST ALLOWED)
        list(APPEND bad ${name})
    endif()
endforeach()
if(bad)
    message(FATAL_ERROR "${MODULE} imports ${bad}, not allowed for the ${CRT} "
        "flavour (all imports: ${seen})")
endif()
if(NOT crt_seen)
    message(FATAL_ERROR "${MODULE} does not import the ${CRT} C runtime "
        "(all imports: ${seen})")
endif()
message(STATUS "${MODULE} imports: ${seen}")
