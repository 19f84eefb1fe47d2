#!/usr/bin/env bash
# Builds and runs every test of every preset, then prints one summary.
# Installs missing build tools with apt-get when run as root.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
logs=$root/build/test-logs
mkdir -p "$logs"

# Debian packages the Linux legs need, by a file each provides.
linux_packages=(
    "cmake:cmake" "ninja:ninja-build" "g++:g++" "nm:binutils"
    "/usr/include/gtest/gtest.h:libgtest-dev"
    "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
    "/usr/include/spdlog/spdlog.h:libspdlog-dev"
    "pkg-config:pkg-config" "clang++:clang" "clang-format:clang-format"
    "valgrind:valgrind" "strace:strace" "xmllint:libxml2-utils"
    "prove:perl" "meson:meson" "script:bsdutils"
    "/usr/lib/python3/dist-packages/tap/__init__.py:python3-tap"
    "/usr/lib/python3/dist-packages/yaml/__init__.py:python3-yaml"
    "/usr/lib/python3/dist-packages/more_itertools/__init__.py:python3-more-itertools"
    "/usr/lib/python3/dist-packages/junitparser/__init__.py:python3-junitparser"
    "/usr/include/libxml2/libxml/parser.h:libxml2-dev"
)

# The report's consumers from npm, into build/npm: tap-parser, the TAP 14
# reference parser, and marked, which renders Markdown as GitHub does.
npm_packages=(tap-parser@18 marked@18)
ensure_tap_parser() {
    [[ -d $root/build/npm/node_modules/tap-parser &&
        -d $root/build/npm/node_modules/marked ]] && return 0
    echo "test.sh: installing ${npm_packages[*]} from npm"
    npm install --no-audit --no-fund --prefix "$root/build/npm" "${npm_packages[@]}" \
        >>"$logs/npm.log" 2>&1 || {
        echo "test.sh: npm install failed, see $logs/npm.log" >&2
        tail -20 "$logs/npm.log" >&2
        return 1
    }
}

# Installs the packages whose file is missing; fails when it cannot.
ensure() {
    local missing=() entry file package
    for entry in "$@"; do
        file=${entry%%:*}
        package=${entry#*:}
        if [[ $file == /* ]]; then
            [[ -e $file ]] || missing+=("$package")
        else
            command -v "$file" >/dev/null 2>&1 || missing+=("$package")
        fi
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "test.sh: missing packages, install them: apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "test.sh: installing ${missing[*]}"
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
        >>"$logs/apt.log" 2>&1; then
        echo "test.sh: apt-get failed, see $logs/apt.log" >&2
        tail -20 "$logs/apt.log" >&2
        return 1
    fi
}

summary=()
total_passed=0
total_failed=0

# Records one leg from the JUnit file ctest wrote (absent when the build
# failed before ctest ran).
record() {
    local name=$1 status=$2 log=$3 junit=${4:-} passed=0 failed=0
    if [[ -n $junit && -s $junit ]]; then
        passed=$(xmllint --xpath 'count(//testcase[@status="run"])' "$junit")
        failed=$(xmllint --xpath 'count(//testcase[@status!="run"])' "$junit")
    fi
    if [[ $status -ne 0 && $failed -eq 0 ]]; then
        failed=1 # the build or the run failed before ctest counted
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    if [[ $status -eq 0 ]]; then
        summary+=("  ok      $name: $passed tests passed")
    else
        summary+=("  FAILED  $name: $passed passed, $failed failed (log: ${log#"$root"/})")
    fi
}

# What a failed leg's log says of its failures: the failed tests, the
# points of each that failed (GoogleTest, prove, cmake -P, the release
# checks), build errors.
failure_lines() {
    grep -a -E -A3 'tests FAILED|\[  FAILED  \]|: Failure$|#   Failed test|CMake Error|check\.sh: |error:' "$1" |
        head -80
}

# Configures, builds and tests one preset.
run_preset() {
    local preset=$1 log=$logs/$1.log junit=$logs/$1.xml status
    echo "== $preset"
    rm -f "$junit"
    {
        cmake --preset "$preset" &&
            cmake --build --preset "$preset" -j "$jobs" &&
            ctest --preset "$preset" -j "$jobs" --output-junit "$junit"
    } >"$log" 2>&1
    status=$?
    tail -3 "$log"
    [[ $status -ne 0 ]] && failure_lines "$log"
    record "$preset" "$status" "$log" "$junit"
}

# The sources as .clang-format lays them out.
check_format() {
    local log=$logs/format.log status
    echo "== format"
    bash "$root/scripts/format.sh" >"$log" 2>&1
    status=$?
    [[ $status -ne 0 ]] && head -20 "$log"
    if [[ $status -eq 0 ]]; then
        summary+=("  ok      format: every source is formatted")
        total_passed=$((total_passed + 1))
    else
        summary+=("  FAILED  format: run scripts/format.sh --fix (${log#"$root"/} lists the files)")
        total_failed=$((total_failed + 1))
    fi
}

if ensure "${linux_packages[@]}" && ensure_tap_parser; then
    check_format
    for preset in linux linux-asan linux-tsan linux-stdio linux-fuzz; do
        run_preset "$preset"
    done
else
    record "linux tools" 1 /dev/null
fi

# The Windows DLLs in both C runtime flavours, cross-built and run under one
# Wine server (scripts/wine.sh holds the settings), stopped however the run
# ends.
windows_packages=(
    "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
    "x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64"
    "/usr/src/googletest/CMakeLists.txt:googletest"
    "wine:wine" "/usr/lib/wine/wine64:wine64"
    "/usr/include/wine/wine/msvcrt/stdio.h:libwine-dev"
    "clang-cl-14:clang" "lld-link:lld" "llvm-dlltool:llvm"
    "/usr/lib/llvm-14/include/c++/v1/atomic:libc++-14-dev"
)
# The release files (scripts/release.sh), checked as users install them:
# lintian, dpkg install and purge, the ZIPs unpacked into empty folders
# (tests/release/): installed with dpkg as root, else unpacked.
release_packages=(
    "lintian:lintian" "dpkg-buildflags:dpkg-dev" "man:man-db" "groff:groff-base"
)
run_release() {
    local log=$logs/release.log junit=$logs/release.xml status
    echo "== release"
    rm -f "$junit"
    {
        cmake -S tests/release -B build/release-leg -G Ninja &&
            ctest --test-dir build/release-leg --output-on-failure --output-junit "$junit"
    } >"$log" 2>&1
    status=$?
    tail -3 "$log"
    [[ $status -ne 0 ]] && failure_lines "$log"
    record release "$status" "$log" "$junit"
}

if ensure "${windows_packages[@]}"; then
    trap 'scripts/wine.sh --stop >/dev/null 2>&1' EXIT
    trap 'exit 130' INT TERM
    scripts/wine.sh --start >"$logs/wineboot.log" 2>&1
    for preset in windows-x64 windows-x64-msvcrt windows-x64-clang-cl; do
        run_preset "$preset"
    done
    if ensure "${release_packages[@]}"; then
        run_release
    else
        record "release tools" 1 /dev/null
    fi
else
    record "windows tools" 1 /dev/null
fi

echo
echo "Summary:"
printf '%s\n' "${summary[@]}"
echo "summary: $total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 ]]
