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
    "pkg-config:pkg-config" "clang++:clang" "valgrind:valgrind" "strace:strace"
)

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
        >"$logs/apt.log" 2>&1; then
        echo "test.sh: apt-get failed, see $logs/apt.log" >&2
        tail -20 "$logs/apt.log" >&2
        return 1
    fi
}

summary=()
total_passed=0
total_failed=0

# Records one leg: its name, how it ended, and the counts ctest printed.
record() {
    local name=$1 status=$2 log=$3 line passed=0 failed=0 all
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [[ -n $line ]]; then
        failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
        all=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
        passed=$((all - failed))
    fi
    if [[ $status -ne 0 && $failed -eq 0 ]]; then
        failed=1 # the build or the run failed before ctest counted
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    if [[ $status -eq 0 ]]; then
        summary+=("  ok      $name: $passed tests passed")
    else
        summary+=("  FAILED  $name: $passed passed, $failed failed (log: ${log#$root/})")
    fi
}

# Configures, builds and tests one preset.
run_preset() {
    local preset=$1 log=$logs/$1.log status
    echo "== $preset"
    {
        cmake --preset "$preset" &&
            cmake --build --preset "$preset" -j "$jobs" &&
            ctest --preset "$preset" -j "$jobs"
    } >"$log" 2>&1
    status=$?
    tail -3 "$log"
    [[ $status -ne 0 ]] && grep -E -A30 'tests FAILED|error:|Error' "$log" | head -60
    record "$preset" "$status" "$log"
}

if ensure "${linux_packages[@]}"; then
    for preset in linux linux-asan linux-tsan linux-fuzz; do
        run_preset "$preset"
    done
else
    record "linux tools" 1 /dev/null
fi

# The Windows DLL, cross-built and run under one Wine server for the whole
# leg, with a prefix of its own.
windows_packages=(
    "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
    "x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64"
    "/usr/src/googletest/CMakeLists.txt:googletest"
    "wine:wine" "/usr/lib/wine/wine64:wine64"
)
if ensure "${windows_packages[@]}"; then
    export WINEPREFIX=$root/build/windows-x64/wineprefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineboot -i >"$logs/wineboot.log" 2>&1
    wineserver -p
    run_preset windows-x64
    wineserver -k
else
    record "windows tools" 1 /dev/null
fi

echo
echo "Summary:"
printf '%s\n' "${summary[@]}"
echo "summary: $total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 ]]
