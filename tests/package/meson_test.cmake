# Builds the consumer's check program with Meson against the installed tree
# PREFIX, ZUPSysOdtTools found by METHOD (pkg-config or cmake), and runs it.
#   cmake -DMESON=... -DMETHOD=... -DPREFIX=... -DCONSUMER_DIR=... -DMESON_DIR=...
#         -DWORK=... -DLINE_CHARACTERS=... [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...]
#         -P meson_test.cmake
# The flags (a sanitized library's runtime) go to Meson as arrays.
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_output.cmake)

file(REMOVE_RECURSE ${WORK})
file(COPY ${MESON_DIR}/meson.build ${MESON_DIR}/meson_options.txt
    ${CONSUMER_DIR}/my_checks.cpp DESTINATION ${WORK}/source)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
set(ENV{CMAKE_PREFIX_PATH} ${PREFIX})
set(options -Dmethod=${METHOD})
foreach(kind cpp_args CXX_FLAGS cpp_link_args LINKER_FLAGS)
    if(kind MATCHES "^cpp")
        set(option ${kind})
        continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${${kind}}")
    set(array "")
    foreach(flag IN LISTS flags)
        string(APPEND array "${separator}'${flag}'")
        set(separator ",")
    endforeach()
    unset(separator)
    if(array)
        list(APPEND options "-D${option}=[${array}]")
    endif()
endforeach()
zupsysodt_run(${MESON} setup ${WORK}/build ${WORK}/source ${options})
zupsysodt_run(${MESON} compile -C ${WORK}/build)
set(ENV{LD_LIBRARY_PATH} ${PREFIX}/lib)
execute_process(COMMAND ${WORK}/build/my_checks
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
zupsysodt_check_consumer_output("my_checks built by Meson" "${code}" "${output}"
    "${errors}")
message(STATUS "meson, ${METHOD}: my_checks built and ran")
