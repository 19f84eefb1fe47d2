#!/usr/bin/env bash
# Writes every release file into build/release/:
#   libzupsysodttools1_*.deb, libzupsysodttools-dev_*.deb, zupsysodtreport_*.deb
#   ZUPSysOdtTools-<version>-linux-x86_64.tar.gz      (relocatable, lib/ layout)
#   ZUPSysOdtTools-<version>-windows-x64-ucrt.zip     (Visual C++, UCRT MinGW)
#   ZUPSysOdtTools-<version>-windows-x64-msvcrt.zip   (msvcrt MinGW)
#   SHA256SUMS
# Needs cmake, ninja, g++, dpkg-dev and g++-mingw-w64-x86-64-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build/release
work=$root/build/release-work
jobs=$(nproc 2>/dev/null || echo 2)

missing=()
for tool in cmake cpack ninja g++ gzip sha256sum dpkg-buildflags dpkg-shlibdeps \
    x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "release.sh: not found: ${missing[*]} (Debian: cmake ninja-build g++ dpkg-dev g++-mingw-w64-x86-64-posix)" >&2
    exit 2
fi

# The same sources give the same bytes on any machine: nothing of the
# releaser's umask, time zone or locale reaches the files.
umask 022
export TZ=UTC LC_ALL=C
rm -rf "$out" "$work"
mkdir -p "$out" "$work"
# Dates in the packages: the caller's SOURCE_DATE_EPOCH, as the
# reproducible-builds convention says; else this tree's last commit (not
# that of a repository it is vendored in); else its newest file.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$root" ]]; then
        SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    else
        SOURCE_DATE_EPOCH=$(find "$root" -path "$root/build" -prune -o -type f \
            -printf '%T@\n' | sort -n | tail -1 | cut -d. -f1)
    fi
fi
export SOURCE_DATE_EPOCH
major=$(sed -n 's/^ *VERSION \([0-9]*\)\..*$/\1/p' "$root/CMakeLists.txt" | head -1)

# Configures, builds and packs one tree: build NAME GENERATOR CMAKE-ARGS...
build() {
    local name=$1 generator=$2
    shift 2
    echo "release.sh: $name"
    # Built with the installed RPATH: the build folder's path, blanked at
    # install, would keep its length in the files.
    cmake -S "$root" -B "$work/$name" -G Ninja -DZUPSYSODTTOOLS_BUILD_EXAMPLES=OFF \
        -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON "$@" \
        >"$work/$name.log"
    cmake --build "$work/$name" -j "$jobs" >>"$work/$name.log"
    if [[ $generator == DEB ]]; then
        # The run-time package's Depends, read off its libraries.
        mkdir -p "$work/shlibdeps/debian"
        touch "$work/shlibdeps/debian/control"
        local depends
        # The package's own libraries never come from the machine (an
        # installed earlier release's shlibs).
        depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O --ignore-missing-info \
            "-xlibzupsysodttools$major" \
            -l"$work/$name/ZUPSysOdtTools" -l"$work/$name/VORSysMultiThreading" \
            -e "$work/$name/ZUPSysOdtTools/libZUPSysOdtTools.so" \
            -e "$work/$name/VORSysMultiThreading/libVORSysMultiThreading.so" 2>>"$work/$name.log")
        depends=${depends#shlibs:Depends=}
        cmake "-DZUPSYSODTTOOLS_DEBIAN_RUNTIME_DEPENDS=$depends" "$work/$name" >>"$work/$name.log"
    fi
    (cd "$work/$name" && cpack -G "$generator" -B "$work/$name/packages") >>"$work/$name.log"
    find "$work/$name/packages" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' \
        -o -name '*.zip' \) -exec cp {} "$out/" \;
}

# Debian: installed under /usr with the multiarch library folder, built with
# Debian's hardening flags and no build type's flags of CMake's own.
# The source folder's path is mapped away in the debugging information by a
# -ffile-prefix-map of our own, quoted: dpkg-buildflags' own is not, and a
# path with a space would break it.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
build debian DEB -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DZUPSYSODTTOOLS_DEBIAN_LAYOUT=ON \
    "-DCMAKE_CXX_FLAGS=\"-ffile-prefix-map=$root=.\" $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
unset DEB_BUILD_MAINT_OPTIONS

build linux TGZ -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib

for crt in ucrt msvcrt; do
    build "windows-$crt" ZIP -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
        "-DZUPSYSODTTOOLS_WINDOWS_CRT=$crt"
done

(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "release.sh: written to ${out#"$root"/}:"
ls -1 "$out"
