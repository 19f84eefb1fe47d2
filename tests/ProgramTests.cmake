# The tests that are C++ programs of their own (GoogleTest, and the
# programs the whole-process checks run): where a C++ runtime can be linked.
include(${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsGTest.cmake)

set(ZUPSYSODT_TEST_SUPPORT
    support/ChildProcess.h
    support/OutputCapture.h)

function(zupsysodt_add_test name)
    add_executable(${name} ${name}.cpp ${ZUPSYSODT_TEST_SUPPORT})
    target_link_libraries(${name} PRIVATE ZUPSysOdtTools::ZUPSysOdtTools
        GTest::gtest GTest::gtest_main ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    zupsysodt_project_target(${name})
    zupsysodt_static_runtime(${name})
    add_test(NAME ${name} COMMAND ${name})
endfunction()

zupsysodt_add_test(result_line_test)
zupsysodt_add_test(return_code_test)
zupsysodt_add_test(fresh_process_test)
zupsysodt_add_test(process_test)
zupsysodt_add_test(concurrency_test)
zupsysodt_add_test(stress_test)
if(NOT WIN32)
    zupsysodt_add_test(host_stream_test)
    # Loads the library itself: not linked against it.
    add_executable(fork_reload_test fork_reload_test.cpp ${ZUPSYSODT_TEST_SUPPORT})
    target_link_libraries(fork_reload_test PRIVATE GTest::gtest GTest::gtest_main
        ${CMAKE_DL_LIBS})
    target_include_directories(fork_reload_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(fork_reload_test PRIVATE
        ZUPSYSODT_LIBRARY="$<TARGET_FILE:ZUPSysOdtTools>")
    zupsysodt_project_target(fork_reload_test)
    add_dependencies(fork_reload_test ZUPSysOdtTools)
    add_test(NAME fork_reload_test COMMAND fork_reload_test)
endif()
# Sanitizers slow the stress run; the concurrency test covers them.
if(ZUPSYSODTTOOLS_SANITIZE)
    target_compile_definitions(stress_test PRIVATE ZUPSYSODT_STRESS_LINES=10000)
endif()
# ThreadSanitizer takes over a second to end a process of 16 threads.
if(ZUPSYSODTTOOLS_SANITIZE MATCHES "thread" AND TARGET host_stream_test)
    target_compile_definitions(host_stream_test PRIVATE ZUPSYSODT_EXIT_ROUNDS=10)
endif()

# A VORSysMultiThreading that counts, loaded in place of the real one.
add_library(counting_mutex SHARED counting_mutex/CountingMutex.cpp)
target_include_directories(counting_mutex PUBLIC
    ${PROJECT_SOURCE_DIR}/VORSysMultiThreading/include)
zupsysodt_project_target(counting_mutex)
target_compile_definitions(counting_mutex PRIVATE VORSYSMULTITHREADING_BUILDING)
set(counting_dir ${CMAKE_CURRENT_BINARY_DIR}/counting)
set_target_properties(counting_mutex PROPERTIES
    OUTPUT_NAME VORSysMultiThreading
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${counting_dir}
    RUNTIME_OUTPUT_DIRECTORY ${counting_dir}
    ARCHIVE_OUTPUT_DIRECTORY ${counting_dir})
zupsysodt_windows_module(counting_mutex)
# It locks a std::mutex, which brings winpthread.
target_link_options(counting_mutex PRIVATE ${ZUPSYSODT_WINPTHREAD_LINK_OPTIONS})
zupsysodt_add_test(lock_test counting_mutex)
if(WIN32)
    # The loader looks in the program's own folder first.
    set_target_properties(lock_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${counting_dir})
    add_custom_command(TARGET lock_test POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:ZUPSysOdtTools> ${counting_dir})
else()
    # The counting library, not the real one, must satisfy the library's
    # dependency: the search path is set for the test alone.
    set_target_properties(lock_test PROPERTIES SKIP_BUILD_RPATH ON)
    set_tests_properties(lock_test PROPERTIES ENVIRONMENT
        "LD_LIBRARY_PATH=${counting_dir}:$<TARGET_FILE_DIR:ZUPSysOdtTools>")
endif()

if(WIN32)
    zupsysodt_add_test(unicode_mode_test)
    zupsysodt_add_test(version_resource_test)
    target_link_libraries(version_resource_test PRIVATE version)
    target_compile_definitions(version_resource_test PRIVATE
        $<$<TARGET_EXISTS:ZUPSysOdtReport>:ZUPSYSODT_TOOL="ZUPSysOdtReport.exe">
        ZUPSYSODT_VERSION="${PROJECT_VERSION}"
        ZUPSYSODT_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        ZUPSYSODT_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        ZUPSYSODT_VERSION_PATCH=${PROJECT_VERSION_PATCH})
    set_tests_properties(version_resource_test PROPERTIES
        WORKING_DIRECTORY $<TARGET_FILE_DIR:ZUPSysOdtTools>)
endif()

# The example's output and the README's samples.
if(TARGET check_example)
    add_test(NAME example_and_readme_samples
        COMMAND ${CMAKE_COMMAND} -DEXAMPLE=$<TARGET_FILE:check_example>
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DEXPECTED=${PROJECT_SOURCE_DIR}/examples/check_example.expected
            -DREADME=${PROJECT_SOURCE_DIR}/README.md
            -DUSAGE=${PROJECT_SOURCE_DIR}/tools/ZUPSysOdtReport/usage.txt
            -P ${CMAKE_CURRENT_SOURCE_DIR}/samples/check_samples.cmake)
endif()

# A caller's format is checked against its values at compile time, with
# GCC's and Clang's -Wformat.
if(ZUPSYSODT_FRONTEND STREQUAL "GNU")
foreach(name match mismatch)
    add_test(NAME format_${name}
        COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
            -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/ZUPSysOdtTools/include
            -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/format/format_${name}.cpp
            -P ${CMAKE_CURRENT_SOURCE_DIR}/format/check_format.cmake)
endforeach()
endif()

# Whole-process checks with valgrind and strace, on plain Linux builds.
add_executable(line_writer system/line_writer.cpp)
target_link_libraries(line_writer PRIVATE ZUPSysOdtTools::ZUPSysOdtTools)
zupsysodt_project_target(line_writer)
zupsysodt_static_runtime(line_writer)
if(NOT WIN32 AND NOT ZUPSYSODTTOOLS_SANITIZE)
    zupsysodt_find_test_tool(ZUPSYSODT_VALGRIND valgrind valgrind)
    zupsysodt_find_test_tool(ZUPSYSODT_STRACE strace strace)
    zupsysodt_tests_need(have_valgrind no_heap_allocation ZUPSYSODT_VALGRIND)
    if(have_valgrind)
        add_test(NAME no_heap_allocation
            COMMAND ${CMAKE_COMMAND} -DVALGRIND=${ZUPSYSODT_VALGRIND}
                -DWRITER=$<TARGET_FILE:line_writer> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/system
                -P ${CMAKE_CURRENT_SOURCE_DIR}/system/heap_test.cmake)
    endif()
    zupsysodt_tests_need(have_strace one_write_per_line ZUPSYSODT_STRACE)
    if(have_strace)
        add_test(NAME one_write_per_line
            COMMAND ${CMAKE_COMMAND} -DSTRACE=${ZUPSYSODT_STRACE}
                -DWRITER=$<TARGET_FILE:line_writer> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/system
                -P ${CMAKE_CURRENT_SOURCE_DIR}/system/write_test.cmake)
    endif()
endif()

if(TARGET ZUPSysOdtReportConversion)
    add_subdirectory(report)
endif()
