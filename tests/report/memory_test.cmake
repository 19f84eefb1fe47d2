# The report tool's memory holds one group: its peak heap is the same for a
# log of 1,000 lines and one of 100,000, in groups of the same size.
#   cmake -DVALGRIND=<valgrind> -DTOOL=<ZUPSysOdtReport> -DWRITER=<line_writer>
#         -DWORK=<dir> -P memory_test.cmake
cmake_minimum_required(VERSION 3.21)
file(MAKE_DIRECTORY ${WORK})
set(peaks)
foreach(lines 1000 100000)
    execute_process(COMMAND ${WRITER} ${lines} OUTPUT_FILE ${WORK}/${lines}.log)
    foreach(format junit tap)
        execute_process(
            COMMAND ${VALGRIND} --tool=massif --massif-out-file=${WORK}/${lines}.${format}.massif
                ${TOOL} --format ${format} ${WORK}/${lines}.log
            OUTPUT_FILE ${WORK}/${lines}.${format} ERROR_VARIABLE errors RESULT_VARIABLE code)
        if(NOT code STREQUAL "1")
            message(FATAL_ERROR "the tool ended with ${code} on ${lines} lines:\n${errors}")
        endif()
        file(STRINGS ${WORK}/${lines}.${format}.massif samples REGEX "^mem_heap_B=")
        set(peak 0)
        foreach(sample IN LISTS samples)
            string(REPLACE "mem_heap_B=" "" bytes "${sample}")
            if(bytes GREATER peak)
                set(peak ${bytes})
            endif()
        endforeach()
        set(peak_${format}_${lines} ${peak})
    endforeach()
endforeach()
foreach(format junit tap)
    # A little slack for the allocator's own bookkeeping.
    math(EXPR limit "${peak_${format}_1000} + 4096")
    if(peak_${format}_100000 GREATER limit)
        message(FATAL_ERROR "${format}: peak heap ${peak_${format}_1000} bytes for 1000 "
            "lines, ${peak_${format}_100000} for 100000")
    endif()
    message(STATUS "${format}: peak heap ${peak_${format}_1000} bytes for 1000 lines, "
        "${peak_${format}_100000} for 100000")
endforeach()
