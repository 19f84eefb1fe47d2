# Checks that a Windows module imports only Windows system DLLs and the
# modules named in ALLOWED, so that no MinGW runtime DLL must ship beside it.
#   cmake -DMODULE=<dll> -DOBJDUMP=<objdump> -DALLOWED=<a;b> -P check_imports.cmake
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${listing}")
set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll user32.dll
    advapi32.dll ws2_32.dll)
set(bad)
set(seen)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "DLL Name: *" "" name "${row}")
    string(STRIP "${name}" name)
    list(APPEND seen ${name})
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST system_dlls OR lower MATCHES "^api-ms-win-" OR name IN_LIST ALLOWED)
        continue()
    endif()
    list(APPEND bad ${name})
endforeach()
if(bad)
    message(FATAL_ERROR "${MODULE} imports ${bad} (all imports: ${seen})")
endif()
message(STATUS "${MODULE} imports: ${seen}")
