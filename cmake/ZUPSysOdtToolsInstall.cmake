# Install rules: headers, the two libraries, a CMake package and a
# pkg-config file, the report tool and its manual page, the licence and the
# README. Everything inside the installed tree is relative to it.
include(CMakePackageConfigHelpers)

set(ZUPSYSODT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZUPSysOdtTools)
set(ZUPSYSODT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ZUPSysOdtTools VORSysMultiThreading
    EXPORT ZUPSysOdtToolsTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
        NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(MINGW)
    # The import library for Microsoft-ABI callers, beside MinGW's.
    install(FILES $<TARGET_LINKER_FILE_DIR:ZUPSysOdtTools>/ZUPSysOdtTools.lib
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()
install(DIRECTORY
        ${PROJECT_SOURCE_DIR}/ZUPSysOdtTools/include/
        ${PROJECT_SOURCE_DIR}/VORSysMultiThreading/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT Development)

install(EXPORT ZUPSysOdtToolsTargets
    NAMESPACE ZUPSysOdtTools::
    DESTINATION ${ZUPSYSODT_CMAKE_DIR}
    COMPONENT Development)
# The build tree as a package too: find_package finds it with
# ZUPSysOdtTools_DIR=<build>.
export(EXPORT ZUPSysOdtToolsTargets NAMESPACE ZUPSysOdtTools::
    FILE ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsTargets.cmake)
foreach(file ZUPSysOdtToolsRuntime ZUPSysOdtToolsChecks)
    configure_file(cmake/${file}.cmake ${PROJECT_BINARY_DIR}/${file}.cmake COPYONLY)
endforeach()
configure_package_config_file(cmake/ZUPSysOdtToolsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsConfig.cmake
    INSTALL_DESTINATION ${ZUPSYSODT_CMAKE_DIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
        ${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsRuntime.cmake
        ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsConfig.cmake
        ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsConfigVersion.cmake
    DESTINATION ${ZUPSYSODT_CMAKE_DIR}
    COMPONENT Development)

# pkg-config: the prefix is found from the .pc file's own place, so that a
# tree unpacked anywhere works; a system's packages say it, so that
# pkg-config can leave out the system's own folders.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR ZUPSYSODTTOOLS_DEBIAN_LAYOUT)
    set(ZUPSYSODT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH ZUPSYSODT_PC_UP
        /prefix/${ZUPSYSODT_PKGCONFIG_DIR} /prefix)
    string(REGEX REPLACE "/$" "" ZUPSYSODT_PC_UP "${ZUPSYSODT_PC_UP}")
    set(ZUPSYSODT_PC_PREFIX "\${pcfiledir}/${ZUPSYSODT_PC_UP}")
endif()
configure_file(cmake/ZUPSysOdtTools.pc.in
    ${PROJECT_BINARY_DIR}/ZUPSysOdtTools.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ZUPSysOdtTools.pc
    DESTINATION ${ZUPSYSODT_PKGCONFIG_DIR}
    COMPONENT Development)

# The licence and the README: in the documentation folder, or at the top of
# a Windows tree. Debian's packages carry them per package instead.
if(NOT ZUPSYSODTTOOLS_DEBIAN_LAYOUT)
    if(WIN32)
        set(ZUPSYSODT_DOC_DIR .)
    else()
        set(ZUPSYSODT_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${ZUPSYSODT_DOC_DIR} COMPONENT Runtime)
endif()

# zupsysodt_add_checks.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/ZUPSysOdtToolsChecks.cmake
    DESTINATION ${ZUPSYSODT_CMAKE_DIR}
    COMPONENT Development)

# A Windows tree carries the toolchain files that build its consumers on
# Linux (MinGW-w64, and clang-cl for the Microsoft ABI), run under Wine.
if(WIN32)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/cmake/toolchains/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ZUPSysOdtTools/toolchains
        COMPONENT Development)
endif()

# The tool, and its imported target in a file of its own that comes with
# it (a package of its own on Debian).
if(TARGET ZUPSysOdtReport AND ZUPSYSODTTOOLS_BUILD_TOOLS)
    install(TARGETS ZUPSysOdtReport EXPORT ZUPSysOdtToolsReportTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    install(EXPORT ZUPSysOdtToolsReportTargets
        NAMESPACE ZUPSysOdtTools::
        DESTINATION ${ZUPSYSODT_CMAKE_DIR}
        COMPONENT Tools)
    export(EXPORT ZUPSysOdtToolsReportTargets NAMESPACE ZUPSysOdtTools::
        FILE ${PROJECT_BINARY_DIR}/ZUPSysOdtToolsReportTargets.cmake)
    if(NOT WIN32)
        zupsysodt_install_manual(${ZUPSYSODT_REPORT_MANUAL} 1 Tools)
    endif()
endif()
