#!/usr/bin/env bash
# Makes ROOT a bare Debian 11 (glibc 2.31) holding what the portable Linux build compiles and
# links with: GCC 10 for x86_64 and for aarch64, and the x86_64 and arm64 headers and libraries
# JUCE needs. Binaries linked there load on any Linux since 2020; the build runs these
# compilers in the root (through the wrappers written to ROOT-tools/) and everything else here.
# A ROOT that is already complete is left alone; any other must be missing, empty or one this
# script began (anything else is refused, exit 2). Needs root (debootstrap).
#   make_root.sh ROOT
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
. "$(dirname "$0")/../../scripts/lib/own_folder.sh"
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
root=$(absolute_as_named "$1")

# A ROOT that is not complete is emptied and made again: it must be missing, empty or one this
# script began (its marker is written before debootstrap, so a half-made root is ours too).
case $root/ in "$checkout"/*) ;; *) echo "make_root.sh: $root is not inside the checkout ($checkout); name a new or empty folder there" >&2; exit 2 ;; esac
own_folder "$root" korvel-root korvel-root-bootstrapped korvel-root-complete

# The compilers, as this machine's build runs them: in the root, with the checkout (the sources,
# the build folders and the root itself), JUCE's modules and CMake files, CLAP's headers (from
# Debian 12's dpf-source, which Debian 11 lacks; scripts/build-linux names their parent folder as
# KORVEL_CLAP_INCLUDE_DIR) and CMake's own files (its compiler checks compile them) at the same
# paths as here.
cmake_root=$(cmake --system-information 2> /dev/null | sed -n 's/^CMAKE_ROOT "\(.*\)"$/\1/p')
[ -d "$cmake_root" ] || { echo "make_root.sh: cannot find CMake's own folder" >&2; exit 1; }
clap_headers=/usr/share/dpf/distrho/src/clap
[ -f "$clap_headers/entry.h" ] || { echo "make_root.sh: CLAP's headers are not in $clap_headers (scripts/setup installs dpf-source)" >&2; exit 1; }
write_tools () {
    local tool folder binds
    binds=$(printf ' --bind %q %q' "$checkout" "$checkout") # the builds write there
    mkdir -p "$root$checkout"
    for folder in /usr/share/juce /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 "$clap_headers" "$cmake_root"; do
        binds+=$(printf ' --ro-bind %q %q' "$folder" "$folder")
        mkdir -p "$root$folder"
    done
    mkdir -p "$root-tools"
    for tool in gcc g++ aarch64-linux-gnu-gcc aarch64-linux-gnu-g++; do
        # The root's own /tmp first, then the folders: a checkout may lie under /tmp (the release's does).
        printf '#!/bin/sh\nexec bwrap --ro-bind %q / --dev /dev --proc /proc --tmpfs /tmp%s --chdir "$PWD" --setenv PATH /usr/bin:/bin %s "$@"\n' \
            "$root" "$binds" "$tool" > "$root-tools/$tool"
        chmod +x "$root-tools/$tool"
    done
}
# Both architectures' headers and libraries (lv2-dev too: its pkg-config file is per architecture).
dev=(libfreetype-dev libfontconfig1-dev libasound2-dev zlib1g-dev libx11-dev libxext-dev libxinerama-dev
     libxrandr-dev libxcursor-dev libxcomposite-dev libjack-jackd2-dev lv2-dev)
# The arm64 package links Debian's libpng and libjpeg instead of embedding them.
packages=(g++ g++-aarch64-linux-gnu "${dev[@]}" "${dev[@]/%/:arm64}" libpng-dev:arm64 libjpeg62-turbo-dev:arm64)
# The marker lists what the root holds: a root made with fewer packages gets the rest.
if [ "$(cat "$root/korvel-root-complete" 2> /dev/null)" = "${packages[*]}" ]; then
    write_tools
    exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "make_root.sh: debootstrap needs root" >&2; exit 1; }

# The archive this machine's apt uses serves Debian 11 as well.
uri=$("$here/../sysroot/debian_mirror.sh")
if [ ! -f "$root/korvel-root-bootstrapped" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    touch "$root/korvel-root"
    echo "make_root.sh: a Debian 11 root in $root from $uri (a few minutes)"
    debootstrap --variant=minbase --arch=amd64 bullseye "$root" "$uri" > "$root.log" 2>&1 \
        || { tail -n 5 "$root.log" >&2; echo "make_root.sh: debootstrap failed (log: $root.log)" >&2; exit 1; }
    echo "deb [arch=amd64,arm64] $uri bullseye main" > "$root/etc/apt/sources.list"
    touch "$root/korvel-root-bootstrapped"
fi

in_root () { "$here/in_root.sh" "$root" "$@"; }
{
    in_root dpkg --add-architecture arm64 &&
    in_root apt-get update -q &&
    in_root apt-get install -y -q --no-install-recommends "${packages[@]}" &&
    in_root apt-get clean
} >> "$root.log" 2>&1 || { tail -n 5 "$root.log" >&2; echo "make_root.sh: installing the compilers failed (log: $root.log)" >&2; exit 1; }
write_tools
echo "${packages[*]}" > "$root/korvel-root-complete"
"$root-tools/g++" --version | head -n 1
