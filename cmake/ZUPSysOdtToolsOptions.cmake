# Every option and cache variable of the project, in one place. The
# toolchain files (cmake/toolchains/) hold those read before the project
# starts: ZUPSYSODTTOOLS_WINDOWS_CRT (ucrt or msvcrt), the Wine paths
# ZUPSYSODT_WINE_INCLUDE and ZUPSYSODT_WINE_LIBS, and ZUPSYSODT_LIBCXX_INCLUDE.

# What is built. Tests and the benchmark need tools of their own
# (GoogleTest, valgrind, the report consumers, ...): built only where asked
# for, as the presets do.
option(ZUPSYSODTTOOLS_BUILD_TESTS "Build the tests" OFF)
option(ZUPSYSODTTOOLS_REQUIRE_TEST_TOOLS
    "Stop configuring when a tool a test needs is missing; off, those tests are left out and named" ON)
option(ZUPSYSODTTOOLS_BUILD_BENCH "Build the benchmark" OFF)
option(ZUPSYSODTTOOLS_BUILD_EXAMPLES "Build the example" ${PROJECT_IS_TOP_LEVEL})
option(ZUPSYSODTTOOLS_BUILD_TOOLS "Build the command-line tools" ${PROJECT_IS_TOP_LEVEL})
option(ZUPSYSODTTOOLS_BUILD_FUZZ "Build the fuzz target (clang)" OFF)
option(ZUPSYSODTTOOLS_INSTALL "Generate the install rules" ON)

# How the project's own targets are built (never GoogleTest or Google
# Benchmark).
set(ZUPSYSODTTOOLS_SANITIZE "" CACHE STRING
    "Sanitizers for the project's own targets, as -fsanitize= takes them (address,undefined or thread); empty for none")
option(ZUPSYSODTTOOLS_STDIO_OUTPUT
    "Write result lines through stdio alone, as on C libraries whose FILE the library cannot share (not glibc)"
    OFF)
option(ZUPSYSODTTOOLS_WARNINGS_AS_ERRORS
    "Make the project's own warnings errors (never those of GoogleTest or Google Benchmark)" OFF)

# Packages.
option(ZUPSYSODTTOOLS_DEBIAN_LAYOUT
    "Install as Debian packages want it: documentation per package, manual pages compressed, no run-time search path"
    OFF)
set(ZUPSYSODTTOOLS_DEBIAN_RUNTIME_DEPENDS "libc6" CACHE STRING
    "Depends of the Debian run-time package (scripts/release.sh reads it off the libraries)")

# Where the tests find what they need.
if(CMAKE_HOST_WIN32)
    set(gtest_sources "")
else()
    set(gtest_sources /usr/src/googletest)
endif()
set(ZUPSYSODT_GTEST_SOURCE_DIR "${gtest_sources}" CACHE PATH
    "GoogleTest sources, built when no installed package is found")
set(ZUPSYSODT_NODE_MODULES ${PROJECT_SOURCE_DIR}/build/npm/node_modules CACHE PATH
    "node_modules holding tap-parser")
set(ZUPSYSODTTOOLS_FUZZ_SECONDS 60 CACHE STRING "How long the fuzz test runs")
