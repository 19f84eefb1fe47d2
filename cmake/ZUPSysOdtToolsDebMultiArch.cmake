# Run by cpack after it has built the packages: gives the Debian packages
# named in CPACK_ZUPSYSODT_MULTIARCH_SAME the control field "Multi-Arch:
# same", which CPack's DEB generator cannot write. Each is unpacked and built
# again with dpkg-deb, which keeps the files, their modes and their dates
# (SOURCE_DATE_EPOCH, where set, dates the archive as CPack did).
foreach(file IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${file}" NAME)
    if(NOT name MATCHES "^([^_]+)_.*\\.deb$" OR
       NOT CMAKE_MATCH_1 IN_LIST CPACK_ZUPSYSODT_MULTIARCH_SAME)
        continue()
    endif()
    find_program(ZUPSYSODT_DPKG_DEB dpkg-deb REQUIRED)
    set(tree "${file}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${ZUPSYSODT_DPKG_DEB} --raw-extract "${file}" "${tree}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    if(NOT control MATCHES "\nMulti-Arch:")
        # After Maintainer, in the order of CPack's other fields.
        string(REGEX REPLACE "(\nMaintainer: [^\n]*\n)" "\\1Multi-Arch: same\n"
            control "${control}")
        file(WRITE "${tree}/DEBIAN/control" "${control}")
    endif()
    execute_process(COMMAND ${ZUPSYSODT_DPKG_DEB} --root-owner-group -Zgzip
        --build "${tree}" "${file}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
