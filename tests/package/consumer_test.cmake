# Builds the consumer project against ZUPSysOdtTools and runs it.
#   MODE=find_package: from the installed tree PREFIX
#   MODE=find_package-c++11: the same, the consumer compiled as C++11
#   MODE=pkg-config:   from PREFIX, compiled by hand with pkg-config's flags
#   MODE=subproject:   with the library's sources LIBRARY_DIR added
#   MODE=fetchcontent: the same through FetchContent
# Other arguments: CONSUMER_DIR, WORK, GENERATOR, CXX, CXX_FLAGS,
# LINKER_FLAGS, PKG_CONFIG, BUILD_TYPE, TOOLCHAIN, CRT (the C runtime of a MinGW build),
# EMULATOR, LINE_CHARACTERS.
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_output.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(MODE STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ZUPSysOdtTools
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    execute_process(COMMAND ${PKG_CONFIG} --variable=libdir ZUPSysOdtTools
        OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
    # pkg-config escapes a space in a path, as a shell would read it.
    string(REPLACE "\\ " " " libdir "${libdir}")
    if(failed OR NOT EXISTS ${libdir}/libZUPSysOdtTools.so)
        message(FATAL_ERROR "pkg-config gave '${flags}', libdir '${libdir}'")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
    set(program ${WORK}/my_checks)
    zupsysodt_run(${CXX} ${cxx_flags} -std=c++17 ${CONSUMER_DIR}/my_checks.cpp ${flags}
        -Wl,-rpath,${libdir} -o ${program})
else()
    include(${CMAKE_CURRENT_LIST_DIR}/configure_consumer.cmake)
    if(MODE STREQUAL "find_package-c++11")
        list(APPEND configure -DMY_CHECKS_CXX11=ON)
    endif()
    zupsysodt_run(${CMAKE_COMMAND} ${configure})
    zupsysodt_run(${CMAKE_COMMAND} --build ${WORK})
    set(subproject ${WORK}/ZUPSysOdtTools)
    if(MODE STREQUAL "fetchcontent")
        set(subproject ${WORK}/_deps/zupsysodttools-build)
    endif()
    if(MODE MATCHES "^(subproject|fetchcontent)$")
        if(NOT EXISTS ${subproject})
            message(FATAL_ERROR "no subproject in ${subproject}")
        endif()
        foreach(part tests examples bench)
            if(EXISTS ${subproject}/${part})
                message(FATAL_ERROR "the subproject built its ${part}")
            endif()
        endforeach()
        # The tool is there for zupsysodt_add_checks, built only for it.
        foreach(tool ZUPSysOdtReport ZUPSysOdtReport.exe)
            if(EXISTS ${subproject}/tools/ZUPSysOdtReport/${tool})
                message(FATAL_ERROR "the subproject built its tools")
            endif()
        endforeach()
    endif()
    set(program ${WORK}/my_checks)
    if(TOOLCHAIN)
        set(program ${WORK}/my_checks.exe)
    endif()
endif()

execute_process(COMMAND ${EMULATOR} ${program} WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
zupsysodt_check_consumer_output(my_checks "${code}" "${output}" "${errors}")
message(STATUS "${MODE}: my_checks built and ran")
