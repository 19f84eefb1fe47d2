# Packages with CPack: three Debian packages (one per install component), a
# tarball, and on Windows a ZIP named after its C runtime. scripts/release.sh
# makes them all.
set(CPACK_PACKAGE_NAME ZUPSysOdtTools)
set(CPACK_PACKAGE_VENDOR "The ZUPSysOdtTools authors")
set(CPACK_PACKAGE_CONTACT "The ZUPSysOdtTools authors <zupsysodttools@example.org>")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsCPackOptions.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Folders are 0755 whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
# The two Windows flavours must not share a name.
if(WIN32)
    set(CPACK_SYSTEM_NAME windows-x64-${ZUPSYSODT_CRT})
    set(CPACK_GENERATOR ZIP)
else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
    set(CPACK_GENERATOR TGZ)
endif()

# Debian: libzupsysodttools1 (the run-time libraries), libzupsysodttools-dev
# and zupsysodtreport.
set(ZUPSYSODT_DEB_RUNTIME libzupsysodttools${PROJECT_VERSION_MAJOR})
set(ZUPSYSODT_DEB_DEVELOPMENT libzupsysodttools-dev)
set(ZUPSYSODT_DEB_TOOLS zupsysodtreport)
set(ZUPSYSODT_DEB_RELEASE 1)
set(ZUPSYSODT_DEB_VERSION ${PROJECT_VERSION}-${ZUPSYSODT_DEB_RELEASE})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET ZUPSysOdtReport)
    list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZUPSYSODT_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE zupsysodttools)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZUPSYSODT_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZUPSYSODT_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZUPSYSODT_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"fixed-width check result lines and one return code
ZUPSysOdtTools is a small shared library for check programs: each check is
reported as one fixed-width result line on standard output, flushed at once,
and the library keeps one overall return code for the whole run, safely from
many threads.
.
This package holds the run-time libraries.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"fixed-width check result lines and one return code (development)
ZUPSysOdtTools is a small shared library for check programs: each check is
reported as one fixed-width result line on standard output, flushed at once,
and the library keeps one overall return code for the whole run.
.
This package holds the header, the CMake package and the pkg-config file.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"check result lines as JUnit XML or TAP reports
ZUPSysOdtReport reads the result lines that programs built with
ZUPSysOdtTools write, from a log or from a program it runs, and writes a
JUnit XML report or a TAP stream for CI systems.")

# No maintainer scripts: the run-time package's shlibs file and an ldconfig
# trigger go into its control archive, and its Depends is given (the
# release script reads it off the libraries with dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ZUPSYSODTTOOLS_DEBIAN_RUNTIME_DEPENDS}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(ZUPSYSODT_DEBIAN_CONTROL ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in
    ${ZUPSYSODT_DEBIAN_CONTROL}/shlibs @ONLY)
# The library's symbols from its export list, each with its release.
include(${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsExportList.cmake)
zupsysodt_read_export_list(${PROJECT_SOURCE_DIR}/ZUPSysOdtTools/src/ZUPSysOdtTools.def
    exports)
list(SORT exports_SINCE)
list(TRANSFORM exports_SINCE REPLACE "^([^ ]+) " " \\1@Base ")
string(JOIN "\n" ZUPSYSODT_DEB_LIBRARY_SYMBOLS ${exports_SINCE})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/symbols.in
    ${ZUPSYSODT_DEBIAN_CONTROL}/symbols @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${ZUPSYSODT_DEBIAN_CONTROL}/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZUPSYSODT_DEBIAN_CONTROL}/shlibs
    ${ZUPSYSODT_DEBIAN_CONTROL}/symbols ${ZUPSYSODT_DEBIAN_CONTROL}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Under Debian's layout: Multi-Arch, and each package's copyright file,
# changelog and lintian overrides.
if(ZUPSYSODTTOOLS_DEBIAN_LAYOUT)
    # The run-time and -dev packages install side by side for several
    # architectures: all their architecture's files are in its multiarch
    # folder.
    set(CPACK_ZUPSYSODT_MULTIARCH_SAME ${ZUPSYSODT_DEB_RUNTIME} ${ZUPSYSODT_DEB_DEVELOPMENT})
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsDebMultiArch.cmake)
    string(TIMESTAMP ZUPSYSODT_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    # The licence's text below its copyright line, as the copyright format
    # indents it.
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
    list(FIND license_lines "Permission is hereby granted, free of charge, to any person obtaining a copy" first)
    list(SUBLIST license_lines ${first} -1 license_lines)
    set(ZUPSYSODT_DEB_LICENSE "")
    foreach(line IN LISTS license_lines)
        if(line STREQUAL "")
            set(line ".")
        endif()
        string(APPEND ZUPSYSODT_DEB_LICENSE " ${line}\n")
    endforeach()
    string(REGEX REPLACE "\n$" "" ZUPSYSODT_DEB_LICENSE "${ZUPSYSODT_DEB_LICENSE}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
        ${ZUPSYSODT_DEBIAN_CONTROL}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
        ${ZUPSYSODT_DEBIAN_CONTROL}/changelog.Debian @ONLY)
    foreach(component Runtime Development Tools)
        string(TOUPPER ${component} upper)
        set(package ${ZUPSYSODT_DEB_${upper}})
        if(NOT component IN_LIST CPACK_COMPONENTS_ALL)
            continue()
        endif()
        install(FILES ${ZUPSYSODT_DEBIAN_CONTROL}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component})
        zupsysodt_install_file(${ZUPSYSODT_DEBIAN_CONTROL}/changelog.Debian
            ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} ${component} ON)
        set(ZUPSYSODT_DEB_PACKAGE ${package})
        configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides.in
            ${ZUPSYSODT_DEBIAN_CONTROL}/${package}/${package} @ONLY)
        install(FILES ${ZUPSYSODT_DEBIAN_CONTROL}/${package}/${package}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${component})
    endforeach()
endif()

include(CPack)
