# The MinGW toolchain file copied alone into another project: it configures
# one, takes wine from PATH for its emulator, and keeps an emulator given.
#   cmake -DTOOLCHAIN=<mingw-w64-x86_64.cmake> -DWORK=<dir> -P toolchain_alone_test.cmake
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/project/cmake)
file(COPY ${TOOLCHAIN} DESTINATION ${WORK}/project/cmake)
get_filename_component(name ${TOOLCHAIN} NAME)
file(WRITE ${WORK}/project/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.21)
project(alone CXX)
message(STATUS "emulator: ${CMAKE_CROSSCOMPILING_EMULATOR}")
]])
find_program(wine NAMES wine wine64 REQUIRED)
foreach(given "" /bin/true)
    set(options "")
    set(want ${wine})
    if(given)
        set(options -DCMAKE_CROSSCOMPILING_EMULATOR=${given})
        set(want ${given})
    endif()
    file(REMOVE_RECURSE ${WORK}/build)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${WORK}/project/cmake/${name} ${options}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
    if(NOT code STREQUAL "0")
        message(FATAL_ERROR "the toolchain file alone failed (${code}):\n${output}${errors}")
    endif()
    if(NOT output MATCHES "emulator: ${want}\n")
        message(FATAL_ERROR "the emulator is not ${want}:\n${output}")
    endif()
endforeach()
