#!/usr/bin/env bash
# Builds the static libpng and libjpeg that JUCE's image loaders need on 64-bit Windows, from
# Debian's own source packages (Debian has zlib for MinGW, not these two), into SYSROOT:
# include/, lib/, lib/pkgconfig/. A SYSROOT that is already complete is left alone; any other
# must be missing, empty or one this script began (anything else is refused, exit 2).
# Given a CMake toolchain file and its options, builds them for that instead (the portable Linux
# build: position-independent, to be linked into the plug-ins).
#   build_sysroot.sh SYSROOT [TOOLCHAIN_FILE [CMAKE_OPTION...]]
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
. "$(dirname "$0")/../../scripts/lib/own_folder.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
sysroot=$(absolute_as_named "$1")
marker=korvel-sysroot
[ -L "$sysroot" ] || [ ! -f "$sysroot/complete" ] || exit 0
# It runs before CMake has claimed the build folder (scripts/build-windows), and a folder named
# sysroot may well be someone's own: its src/ is emptied and the libraries installed over the rest.
own_folder "$sysroot" "$marker"
if [ $# -gt 1 ]; then
    target=(-DCMAKE_TOOLCHAIN_FILE="$2" -DCMAKE_POSITION_INDEPENDENT_CODE=ON "${@:3}")
else
    target=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKORVEL_WINDOWS_SYSROOT="$sysroot")
fi

# Marked as ours before anything goes in, so that a run stopped half-way is taken up again.
mkdir -p "$sysroot"
touch "$sysroot/$marker"
work="$sysroot/src"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources"

# The sources come through an apt configuration of our own, from the archive this machine uses:
# its own apt setup is left as it is.
uri=$("$root/packaging/sysroot/debian_mirror.sh")
cat > "$work/apt/sources/debian-src.sources" << SOURCES
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(apt-get -q -o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources"
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
"${apt[@]}" update > "$work/apt.log"
(cd "$work" && "${apt[@]}" source --download-only libpng1.6 libjpeg-turbo >> "$work/apt.log")
# apt has checked the files against the archive's signed index; dpkg-source checks them again.
(cd "$work" && dpkg-source -x libpng1.6_*.dsc png && dpkg-source -x libjpeg-turbo_*.dsc jpeg) > "$work/dpkg-source.log" 2>&1

configure () {  # SOURCE BUILD [CMAKE OPTIONS...]
    local source=$1 build=$2; shift 2
    cmake -S "$source" -B "$build" "${target[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" "$@" > "$build.log"
    cmake --build "$build" -j "$(nproc)" --target install >> "$build.log"
}

# libjpeg-turbo without its SIMD code (that would need nasm; JUCE decodes JPEG rarely, if ever,
# for this panel). JUCE's loader includes jpegint.h, which the library does not install. Its
# Windows jconfig.h makes the `boolean` type only before windows.h is read, and JUCE 7.0.5 relies
# on it being made in every case with GCC: the header is made to do so.
configure "$work/jpeg" "$work/jpeg-build" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
cp "$work/jpeg/jpegint.h" "$sysroot/include/"
[ $# -gt 1 ] || sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1 \/* always: JUCE declares it in a namespace of its own *\//' "$sysroot/include/jconfig.h"
[ $# -gt 1 ] || grep -q '^#if 1 /\* always' "$sysroot/include/jconfig.h" || { echo "build_sysroot: jconfig.h has changed" >&2; exit 1; }

configure "$work/png" "$work/png-build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
          -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON

echo "libpng $(ls "$work"/libpng1.6_*.dsc | sed 's/.*_\(.*\)\.dsc/\1/'), libjpeg-turbo $(ls "$work"/libjpeg-turbo_*.dsc | sed 's/.*_\(.*\)\.dsc/\1/')" > "$sysroot/complete"
cat "$sysroot/complete"
