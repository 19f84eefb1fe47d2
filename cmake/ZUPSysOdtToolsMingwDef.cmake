# Writes the MinGW form of the export list: each alias turned around, since
# a MinGW build's objects carry GCC's names where the list, as an MSVC-style
# build reads it, names Microsoft's first.
#   cmake -DINPUT=<ZUPSysOdtTools.def> -DOUTPUT=<file> -P ZUPSysOdtToolsMingwDef.cmake
file(READ ${INPUT} text)
string(REGEX MATCHALL "\n +[^ ;=\n]+ = [^ ;\n]+" aliases "${text}")
foreach(alias IN LISTS aliases)
    string(REGEX MATCH "([^ \n]+) = ([^ ]+)" alias "${alias}")
    set(gcc_name ${CMAKE_MATCH_1})
    set(msvc_name ${CMAKE_MATCH_2})
    string(REPLACE "\n    ${msvc_name}\n" "\n    ${gcc_name}\n" text "${text}")
    string(REPLACE "${gcc_name} = ${msvc_name}" "${msvc_name} = ${gcc_name}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
