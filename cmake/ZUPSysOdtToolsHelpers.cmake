# Windows module files: no "lib" prefix, and no MinGW runtime DLL needed
# beside them.
function(zupsysodt_windows_module target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "")
    zupsysodt_static_runtime(${target})
endfunction()

# Links libgcc, libstdc++ and winpthread into a MinGW-built binary.
function(zupsysodt_static_runtime target)
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()
