#!/usr/bin/env bash
# Unpacks Debian 12's arm64 C library and the libraries the portable aarch64 build links (with
# what they link) into DIR, for qemu-aarch64-static -L DIR: a Debian 12 system such as Raspberry
# Pi OS or Zynthian, as far as these programs can tell. Fetched through an apt configuration of
# our own, from the archive this machine uses; a DIR that is already complete is left alone, any
# other must be missing, empty or one this script made (anything else is refused, exit 2).
#   arm64_runtime.sh DIR
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/on_error.sh"
. "$(dirname "$0")/../../scripts/lib/own_folder.sh"
here=$(cd "$(dirname "$0")" && pwd)
dir=$(absolute_as_named "$1")
work="$dir.apt"
marker=korvel-arm64-runtime
# The C library, then freetype, fontconfig, ALSA and zlib with what they need in turn, libjpeg
# (the arm64 package links it), and the X11 libraries JUCE opens for a window.
packages=(libc6 libgcc-s1 libfreetype6 libpng16-16 libbrotli1 libbz2-1.0 libfontconfig1 libexpat1 libuuid1
          fontconfig-config fonts-dejavu-core libasound2 libasound2-data zlib1g libjpeg62-turbo
          libx11-6 libx11-data libxext6 libxrandr2 libxinerama1 libxcursor1 libxrender1 libxfixes3 libxcomposite1
          libxcb1 libxau6 libxdmcp6 libbsd0 libmd0)
# The marker lists what DIR holds: a DIR made with other packages is made again.
[ -L "$dir" ] || [ -L "$work" ] || [ "$(cat "$dir/complete" 2> /dev/null)" != "${packages[*]}" ] || exit 0

# Otherwise DIR and its scratch folder beside it are emptied: each must be missing, empty or
# marked as ours (before anything is fetched, so that a run stopped half-way leaves them ours).
own_folder "$dir" "$marker"
own_folder "$work" "$marker"
rm -rf "$dir" "$work"
mkdir -p "$dir" "$work/lists/partial" "$work/cache/archives/partial" "$work/sources" "$work/debs"
touch "$dir/$marker" "$work/$marker"
uri=$("$here/../sysroot/debian_mirror.sh")
printf 'Types: deb\nURIs: %s\nSuites: bookworm\nComponents: main\nArchitectures: arm64\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" > "$work/sources/debian.sources"
apt=(apt-get -q -o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o APT::Sandbox::User=root
     -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources" -o Dir::State::Lists="$work/lists"
     -o Dir::State::Status=/dev/null -o Dir::Cache="$work/cache")
"${apt[@]}" update > "$work/apt.log"
(cd "$work/debs" && "${apt[@]}" download "${packages[@]/%/:arm64}" >> "$work/apt.log")
for deb in "$work/debs"/*.deb; do
    dpkg -x "$deb" "$dir"
done
echo "${packages[*]}" > "$dir/complete"
rm -rf "$work"
echo "arm64_runtime.sh: Debian 12's arm64 libraries in $dir"
