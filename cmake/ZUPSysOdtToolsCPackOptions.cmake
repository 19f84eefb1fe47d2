# Read by cpack for each generator. A Debian package's synopsis is the first
# line of its component's description, which CPack would otherwise push down
# below the project's summary.
if(CPACK_GENERATOR STREQUAL "DEB")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
