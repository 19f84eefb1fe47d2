#!/usr/bin/env bash
# One check of the release files, as users install them:
#   check.sh build                 scripts/release.sh under umask 002
#   check.sh plain                 a plain configure, build and install with
#                                  nothing on PATH but a compiler and CMake
#   check.sh hidden-tools          the tests configured as the Windows-host
#                                  presets do, the report consumers hidden:
#                                  those tests are named and left out, every
#                                  other one passes
#   check.sh deb-reproducible      release.sh again elsewhere, the packages
#                                  installed: the same bytes
#   check.sh lintian PACKAGE       lintian: no error, no warning
#   check.sh deb-control           Multi-Arch fields, and the symbols file
#                                  is exactly what the libraries export
#   check.sh deb-install           installs the three packages (as root; else
#                                  unpacks them into a root of their own)
#   check.sh deb-find-package      a consumer finds the library, no path given
#   check.sh deb-pkg-config        the same through pkg-config
#   check.sh deb-tool              the report tool on PATH, with its manual
#   check.sh deb-purge             purges them: nothing they installed is left
#   check.sh zip CRT ABI           unpacks a ZIP into an empty folder; a consumer
#                                  (ABI msvc or mingw) builds and runs under Wine
#   check.sh zip-refused           the msvcrt ZIP refuses a Microsoft-ABI consumer
#   check.sh zip-checks            the ZIP's toolchain files: a suite's checks
#                                  under wine from PATH (MinGW and clang-cl)
#   check.sh zip-debug             a Debug Microsoft-ABI consumer is warned;
#                                  with the release runtime it builds and runs
#   check.sh zip-tool              ZUPSysOdtReport.exe from a ZIP under Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$root/build/release
# A folder whose path holds a space, as a user's may.
work="$root/build/release tests"
consumer=$root/tests/package/consumer
packages=(libzupsysodttools1 libzupsysodttools-dev zupsysodtreport)
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -1)
mkdir -p "$work"
# Root installs the packages with dpkg; anyone else checks them unpacked
# into a folder of their own, as a root of their own.
if [[ $(id -u) -eq 0 ]]; then
    system=
else
    system=$root/build/release-deb-root
    export PKG_CONFIG_SYSROOT_DIR=$system
    export PKG_CONFIG_LIBDIR=$system/usr/lib/$(gcc -print-multiarch)/pkgconfig
    export LD_LIBRARY_PATH=$system/usr/lib/$(gcc -print-multiarch)
    export MANPATH=$system/usr/share/man
fi

fail() {
    echo "check.sh: $*" >&2
    exit 1
}

# Builds the consumer (configure arguments given; Release unless they say
# otherwise) in DIR and checks its output: run_consumer SOURCE DIR RUNNER
# CMAKE-ARGS...
run_consumer() {
    local source=$1 dir=$2 runner=$3
    shift 3
    rm -rf "$dir"
    cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir"
    local program=$dir/my_checks
    [[ -e $program.exe ]] && program=$program.exe
    local output
    output=$(cd "$dir" && $runner "$program" | tr -d '\r')
    [[ $output == "$(cat "$consumer/expected.txt")" ]] || fail "my_checks wrote: $output"
    echo "my_checks built and ran"
}

# The configure arguments, one a line, of a Windows consumer (ABI msvc or
# mingw, the MinGW one on CRT) built with the toolchain files of the tree
# PREFIX: toolchain PREFIX ABI CRT
toolchain() {
    local files=$1/share/ZUPSysOdtTools/toolchains
    if [[ $2 == msvc ]]; then
        echo "-DCMAKE_TOOLCHAIN_FILE=$files/clang-msvc-wine.cmake"
    else
        # The program runs without the MinGW runtime DLLs.
        printf '%s\n' "-DCMAKE_TOOLCHAIN_FILE=$files/mingw-w64-x86_64.cmake" \
            "-DZUPSYSODTTOOLS_WINDOWS_CRT=$3" -DCMAKE_EXE_LINKER_FLAGS=-static
    fi
}

unpack() {
    local crt=$1
    local into=$work/zip-$crt
    rm -rf "$into"
    mkdir -p "$into"
    (cd "$into" && cmake -E tar xf "$release/ZUPSysOdtTools-$version-windows-x64-$crt.zip")
    echo "$into/ZUPSysOdtTools-$version-windows-x64-$crt"
}

case $1 in
build)
    umask 002
    bash "$root/scripts/release.sh"
    (cd "$release" && sha256sum --check --quiet SHA256SUMS)
    # The tarball runs where the README's Install table says: glibc 2.34 and
    # GCC 11's libstdc++, or later.
    tree=$work/tarball
    rm -rf "$tree"
    mkdir -p "$tree"
    tar -xzf "$release/ZUPSysOdtTools-$version-linux-x86_64.tar.gz" -C "$tree"
    for file in "$tree"/*/bin/ZUPSysOdtReport "$tree"/*/lib/*.so.*.*.*; do
        for need in GLIBC_2.34 GLIBCXX_3.4.29; do
            newest=$(objdump -T "$file" | { grep -oE "${need%_*}_[0-9.]+" || true; } |
                sort -V | tail -1)
            [[ -z $newest || $(printf '%s\n' "$newest" "$need" | sort -V | tail -1) == "$need" ]] ||
                fail "${file##*/} needs $newest"
        done
    done
    echo "the tarball needs glibc 2.34 and libstdc++ 3.4.29 at most"
    ;;
plain)
    # Not in $work: make cannot run itself from a path with a space.
    tools=$root/build/release-plain-tools
    rm -rf "$tools" "$work/plain" "$work/plain-prefix"
    mkdir -p "$tools"
    for tool in cmake make c++ g++ cc gcc as ld ar ranlib strip; do
        ln -s "$(command -v "$tool")" "$tools/$tool"
    done
    env -i HOME="$HOME" PATH="$tools" cmake -S "$root" -B "$work/plain"
    env -i HOME="$HOME" PATH="$tools" cmake --build "$work/plain"
    env -i HOME="$HOME" PATH="$tools" cmake --install "$work/plain" --prefix "$work/plain-prefix"
    for file in lib/libZUPSysOdtTools.so include/ZUPSysOdtTools/ZUPSysOdtTools.h \
        lib/cmake/ZUPSysOdtTools/ZUPSysOdtToolsConfig.cmake bin/ZUPSysOdtReport \
        share/doc/ZUPSysOdtTools/LICENSE; do
        [[ -e $work/plain-prefix/$file ]] || fail "not installed: $file"
    done
    [[ -x $work/plain/examples/check_example ]] || fail "the example was not built"
    ;;
hidden-tools)
    # Nothing on PATH but a compiler, CMake, binutils, pkg-config and strace,
    # and CMake's system folders not searched: prove, perl, xmllint, node,
    # meson and valgrind are missing, GoogleTest is built from its sources.
    tools=$root/build/release-hidden-tools
    dir=$work/hidden-tools
    rm -rf "$tools" "$dir" "$dir-required"
    mkdir -p "$tools"
    for tool in cmake ctest ninja c++ g++ cc gcc as ld ar ranlib strip nm readelf \
        pkg-config strace; do
        ln -s "$(command -v "$tool")" "$tools/$tool"
    done
    hidden() { env -i HOME="$HOME" PATH="$tools" "$@"; }
    # By default, as in CI, a missing tool stops the configure step.
    ! log=$(hidden cmake -S "$root" -B "$dir-required" -G Ninja -DZUPSYSODTTOOLS_BUILD_TESTS=ON \
        -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF 2>&1) || fail "configured without the tools"
    grep -qF "not found: install" <<<"$log" || fail "no tool named: $log"
    log=$(hidden cmake -S "$root" -B "$dir" -G Ninja -DZUPSYSODTTOOLS_BUILD_TESTS=ON \
        -DZUPSYSODTTOOLS_REQUIRE_TEST_TOOLS=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF 2>&1) ||
        fail "configure failed: $log"
    log=$(tr -s '[:space:]' ' ' <<<"$log")
    for word in "report_cli, report_interruptions, report_losses: no prove (install perl)" \
        "report_consumers: no prove" "node (install nodejs)" "meson (install meson)" \
        "no_heap_allocation: no valgrind (install valgrind)"; do
        grep -qF "$word" <<<"$log" || fail "the configure step does not name '$word': $log"
    done
    hidden cmake --build "$dir" -j "$(nproc)" >"$dir.log" || fail "build failed: see $dir.log"
    listed=$(hidden ctest --test-dir "$dir" -N)
    for test in report_test one_write_per_line exported_symbols package_install; do
        grep -qE " $test\$" <<<"$listed" || fail "$test was left out"
    done
    ! grep -qE " report_(cli|consumers)\$" <<<"$listed" || fail "a report script test is listed"
    hidden ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure
    ;;
deb-reproducible)
    # Again from a copy of the sources in another folder (whose path holds
    # a space), without git, under another umask and time zone, with the
    # date given, while the packages are installed: every file the same.
    again="$work/again/source copy"
    rm -rf "$work/again"
    mkdir -p "$again"
    (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$again")
    epoch=$(git -C "$root" log -1 --format=%ct)
    (umask 077 && TZ=Asia/Tokyo SOURCE_DATE_EPOCH=$epoch bash "$again/scripts/release.sh")
    different=()
    for file in "$release"/*; do
        cmp -s "$file" "$again/build/release/${file##*/}" || different+=("${file##*/}")
    done
    [[ ${#different[@]} -eq 0 ]] || fail "not the same bytes: ${different[*]}"
    echo "the same bytes: $(cd "$release" && echo *)"
    ;;
deb-control)
    for package in "${packages[@]}"; do
        field=$(dpkg-deb --field "$release/${package}"_*.deb Multi-Arch)
        expected=same
        [[ $package == zupsysodtreport ]] && expected=no
        [[ $field == "$expected" ]] || fail "$package: Multi-Arch '$field', not '$expected'"
    done
    # dpkg-gensymbols' strictest check: no symbol more, none less.
    dir=$work/deb-control
    rm -rf "$dir"
    mkdir -p "$dir/debian"
    dpkg-deb --raw-extract "$release/${packages[0]}"_*.deb "$dir/package"
    printf 'Source: zupsysodttools\n\nPackage: %s\nArchitecture: any\n' "${packages[0]}" \
        >"$dir/debian/control"
    (cd "$dir" && dpkg-gensymbols -c4 "-p${packages[0]}" "-v$version-1" -Ppackage \
        -Ipackage/DEBIAN/symbols "-O$dir/symbols") || fail "the symbols file is not the exports"
    echo "Multi-Arch: same on ${packages[*]:0:2}; symbols as exported"
    ;;
lintian)
    lintian --fail-on error,warning --info "$release/$2"_*.deb
    ;;
deb-install)
    if [[ -z $system ]]; then
        dpkg -i "$release"/*.deb
        for package in "${packages[@]}"; do
            dpkg -L "$package" >"$work/$package.files"
        done
    else
        rm -rf "$system"
        for package in "${packages[@]}"; do
            dpkg-deb -x "$release/${package}"_*.deb "$system"
            dpkg-deb -c "$release/${package}"_*.deb |
                awk -v root="$system" '{ sub(/^\./, root, $6); print $6 }' >"$work/$package.files"
        done
        echo "unpacked into ${system#"$root"/}: not root"
    fi
    ;;
deb-find-package)
    run_consumer "$consumer" "$work/deb-find-package" "" -DCMAKE_CXX_COMPILER=c++ \
        ${system:+"-DCMAKE_PREFIX_PATH=$system/usr"}
    ;;
deb-pkg-config)
    # Installed under /usr, the .pc says so, and pkg-config leaves out the
    # system's own folders (as -isystem, they would break <cstdlib>).
    pc=$(pkg-config --path ZUPSysOdtTools)
    grep -qx 'prefix=/usr' "$pc" || fail "$pc: $(grep '^prefix=' "$pc")"
    # (Under a root of one's own, pkg-config puts that root before them.)
    [[ -n $system || -z $(pkg-config --cflags ZUPSysOdtTools) ]] ||
        fail "--cflags gives $(pkg-config --cflags ZUPSysOdtTools)"
    rm -rf "$work/deb-pkg-config"
    mkdir -p "$work/deb-pkg-config"
    # shellcheck disable=SC2046
    c++ -std=c++17 "$consumer/my_checks.cpp" ${system:+"-I$system/usr/include"} \
        $(pkg-config --cflags --libs ZUPSysOdtTools) -o "$work/deb-pkg-config/my_checks"
    [[ $("$work/deb-pkg-config/my_checks") == "$(cat "$consumer/expected.txt")" ]] ||
        fail "my_checks from pkg-config's flags did not run right"
    ;;
deb-tool)
    if [[ -z $system ]]; then
        [[ $(command -v ZUPSysOdtReport) == /usr/bin/ZUPSysOdtReport ]] || fail "not on PATH"
    fi
    PATH=$system/usr/bin:$PATH
    [[ $(ZUPSysOdtReport --version) == "ZUPSysOdtReport $version" ]] || fail "wrong --version"
    manual=$(man -w ZUPSysOdtReport) || fail "no manual page"
    [[ -s $manual ]] || fail "empty manual page $manual"
    # No warnings from the formatter.
    warnings=$(zcat "$manual" | groff -man -ww -z 2>&1)
    [[ -z $warnings ]] || fail "manual page: $warnings"
    # Dated as the release is.
    date=$(date -u -d "@$(git -C "$root" log -1 --format=%ct)" +%Y-%m-%d)
    zcat "$manual" | grep -q "^\.TH ZUPSYSODTREPORT 1 \"$date\"" ||
        fail "manual page: $(zcat "$manual" | grep '^\.TH')"
    out=$(head -1 "$consumer/expected.txt" | ZUPSysOdtReport --format tap)
    grep -q '^ok 1 - the library identifies itself$' <<<"$out" || fail "converted to: $out"
    ;;
deb-purge)
    if [[ -n $system ]]; then
        rm -rf "$system"
        echo "removed ${system#"$root"/}: not root"
        exit 0
    fi
    dpkg --purge "${packages[@]}"
    left=""
    for package in "${packages[@]}"; do
        while read -r path; do
            # Folders that others share (/usr, /usr/share/doc, ...) stay.
            if [[ -e $path || -L $path ]] && ! [[ -d $path && ! -L $path ]]; then
                left+=" $path"
            fi
        done <"$work/$package.files"
    done
    for dir in /usr/include/ZUPSysOdtTools /usr/include/VORSysMultiThreading \
        /usr/lib/*/cmake/ZUPSysOdtTools /usr/share/doc/libzupsysodttools1 \
        /usr/share/doc/libzupsysodttools-dev /usr/share/doc/zupsysodtreport; do
        [[ -e $dir ]] && left+=" $dir"
    done
    [[ -z $left ]] || fail "left after purge:$left"
    echo "nothing left"
    ;;
zip)
    crt=$2 abi=$3
    prefix=$(unpack "$crt")
    mapfile -t toolchain < <(toolchain "$prefix" "$abi" "$crt")
    run_consumer "$consumer" "$work/zip-$crt-$abi" "$root/scripts/wine.sh" "${toolchain[@]}" \
        "-DCMAKE_FIND_ROOT_PATH=$prefix"
    ;;
zip-checks)
    # The toolchain files the ZIP carries, away from the project: with no
    # emulator given the checks run under wine from PATH (with the
    # project's Wine settings, as a user sets their own).
    prefix=$(unpack ucrt)
    # shellcheck source=../../scripts/wine.sh
    source "$root/scripts/wine.sh" --env
    wine=$(command -v wine)
    for abi in mingw msvc; do
        dir=$work/zip-checks-$abi
        rm -rf "$dir"
        mapfile -t toolchain < <(toolchain "$prefix" "$abi" ucrt)
        cmake -S "$root/tests/package/checks_consumer" -B "$dir" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" "-DCMAKE_FIND_ROOT_PATH=$prefix"
        grep -qF "add_test([=[passing]=] \"$wine\" " "$dir/CTestTestfile.cmake" ||
            fail "$abi: the checks do not run under $wine: $(cat "$dir/CTestTestfile.cmake")"
        cmake --build "$dir"
        out=$("$root/scripts/wine.sh" --with ctest --test-dir "$dir" --output-on-failure 2>&1) &&
            fail "$abi: ctest passed a failing check: $out"
        grep -qF "1 tests failed out of 2" <<<"$out" || fail "$abi: ctest said: $out"
        echo "$abi: the checks ran under $wine"
    done
    ;;
zip-refused)
    prefix=$(unpack msvcrt)
    dir=$work/zip-refused
    rm -rf "$dir"
    if log=$(cmake -S "$consumer" -B "$dir" -G Ninja \
        "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/clang-msvc-wine.cmake" \
        "-DCMAKE_FIND_ROOT_PATH=$prefix" 2>&1); then
        fail "a Microsoft-ABI consumer of the msvcrt ZIP configured"
    fi
    log=$(tr -s '[:space:]' ' ' <<<"$log")
    for word in "C runtime msvcrt" "builds for ucrt" "windows-x64-ucrt.zip"; do
        grep -qF "$word" <<<"$log" || fail "the message does not say '$word':
$log"
    done
    echo "refused: ${log#*Reason given by package: }"
    ;;
zip-debug)
    # A Debug Microsoft-ABI consumer is told that it links a second C
    # runtime; one that chose the release runtime is not.
    prefix=$(unpack ucrt)
    for runtime in "" MultiThreadedDLL; do
        dir=$work/zip-debug
        rm -rf "$dir"
        log=$(cmake -S "$consumer" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/clang-msvc-wine.cmake" \
            ${runtime:+"-DCMAKE_MSVC_RUNTIME_LIBRARY=$runtime"} \
            "-DCMAKE_FIND_ROOT_PATH=$prefix" 2>&1) || fail "configure failed: $log"
        log=$(tr -s '[:space:]' ' ' <<<"$log")
        if [[ -z $runtime ]]; then
            grep -qF "ucrtbased.dll" <<<"$log" || fail "no warning for Debug: $log"
        else
            ! grep -qF "ucrtbased.dll" <<<"$log" || fail "a warning for $runtime: $log"
        fi
    done
    # What the warning says to do builds and runs.
    run_consumer "$consumer" "$dir" "$root/scripts/wine.sh" -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/clang-msvc-wine.cmake" \
        -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL "-DCMAKE_FIND_ROOT_PATH=$prefix"
    echo "Debug warned, MultiThreadedDLL not, and that built and ran"
    ;;
zip-tool)
    for crt in ucrt msvcrt; do
        prefix=$(unpack "$crt")
        out=$("$root/scripts/wine.sh" "$prefix/bin/ZUPSysOdtReport.exe" --version | tr -d '\r')
        [[ $out == "ZUPSysOdtReport $version" ]] || fail "$crt: --version gave '$out'"
        head -2 "$consumer/expected.txt" >"$work/zip-tool.log"
        out=$("$root/scripts/wine.sh" "$prefix/bin/ZUPSysOdtReport.exe" --format tap \
            "$work/zip-tool.log" | tr -d '\r')
        grep -q '^ok 2 - "check" has 5 letters$' <<<"$out" || fail "$crt: converted to: $out"
    done
    ;;
*)
    fail "unknown check '$1'"
    ;;
esac
