# The report tool's memory is flat: its peak heap is the same for a log of
# 1,000 lines and one of 100,000, in groups of the same size or in one
# group, and with output before every check (each check's own, a failure's
# body).
#   cmake -DVALGRIND=<valgrind> -DTOOL=<ZUPSysOdtReport> -DWRITER=<line_writer>
#         -DWORK=<dir> -P memory_test.cmake
cmake_minimum_required(VERSION 3.21)
file(MAKE_DIRECTORY ${WORK})
set(peaks)
foreach(lines 1000 100000)
  foreach(layout groups one-group output)
    if(layout STREQUAL "groups")
        execute_process(COMMAND ${WRITER} ${lines} OUTPUT_FILE ${WORK}/${layout}.log)
    elseif(layout STREQUAL "one-group")
        execute_process(COMMAND ${WRITER} ${lines} --one-group
            OUTPUT_FILE ${WORK}/${layout}.log)
    else()
        execute_process(COMMAND ${WRITER} ${lines} --why INPUT_FILE /dev/null
            OUTPUT_FILE ${WORK}/${layout}.log ERROR_QUIET)
    endif()
    foreach(format junit tap)
        set(run ${layout}.${lines}.${format})
        execute_process(
            COMMAND ${VALGRIND} --tool=massif --massif-out-file=${WORK}/${run}.massif
                ${TOOL} --format ${format} ${WORK}/${layout}.log
            OUTPUT_FILE ${WORK}/${run}.out ERROR_VARIABLE errors RESULT_VARIABLE code)
        if(NOT code STREQUAL "1")
            message(FATAL_ERROR "the tool ended with ${code} on ${lines} lines:\n${errors}")
        endif()
        file(STRINGS ${WORK}/${run}.massif samples REGEX "^mem_heap_B=")
        set(peak 0)
        foreach(sample IN LISTS samples)
            string(REPLACE "mem_heap_B=" "" bytes "${sample}")
            if(bytes GREATER peak)
                set(peak ${bytes})
            endif()
        endforeach()
        set(peak_${layout}_${format}_${lines} ${peak})
    endforeach()
  endforeach()
endforeach()
foreach(layout groups one-group output)
  foreach(format junit tap)
    set(small ${peak_${layout}_${format}_1000})
    set(large ${peak_${layout}_${format}_100000})
    # A little slack for the allocator's own bookkeeping.
    math(EXPR limit "${small} + 4096")
    if(large GREATER limit)
        message(FATAL_ERROR "${format}, ${layout}: peak heap ${small} bytes for 1000 "
            "lines, ${large} for 100000")
    endif()
    message(STATUS "${format}, ${layout}: peak heap ${small} bytes for 1000 lines, "
        "${large} for 100000")
  endforeach()
endforeach()
