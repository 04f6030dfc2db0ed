#!/usr/bin/env bash
# What a user installs.
#   check_package.sh install BUILD_DIR   cmake --install into a temporary prefix: the tree, and
#                                        the installed korvel-render rendering through the
#                                        installed VST3 and CLAP
#   check_package.sh deb BUILD_DIR       scripts/package: the package's fields, contents and owners,
#                                        and lintian
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1
build=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# A package of sanitizer binaries is no package, and what is installed is what gets packaged.
if grep -q '^KORVEL_SANITIZE:STRING=.' "$build/CMakeCache.txt"; then
    echo "SKIPPED: $build is a sanitizer build"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail () { echo "FAIL: $*"; exit 1; }

if [ "$mode" = install ]; then
    prefix="$tmp/prefix"
    cmake --install "$build" --prefix "$prefix" > /dev/null
    for f in "lib/vst3/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so" \
             "lib/lv2/KORVEL V2.lv2/korvel-v2.so" "lib/lv2/KORVEL V2.lv2/korvel-v2-ui.so" "lib/lv2/KORVEL V2.lv2/manifest.ttl" "lib/lv2/KORVEL V2.lv2/dsp.ttl" \
             "lib/clap/KORVEL V2.clap" bin/korvel-v2 bin/korvel-render share/applications/korvel-v2.desktop share/man/man1/korvel-render.1 \
             share/man/man1/korvel-v2.1 \
             share/doc/korvel-v2/README.md share/doc/korvel-v2/copyright; do
        [ -f "$prefix/$f" ] || fail "missing $f"
    done
    for size in 16 32 48 64 128 256; do
        identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/korvel-v2.png" | grep -qx "${size}x${size}" || fail "icon $size"
    done
    [ -x "$prefix/bin/korvel-v2" ] && [ -x "$prefix/bin/korvel-render" ] || fail "programs not executable"
    desktop-file-validate "$prefix/share/applications/korvel-v2.desktop" || fail "desktop entry"
    grep -q "^Categories=Audio;AudioVideo;" "$prefix/share/applications/korvel-v2.desktop" || fail "categories"
    grep -q '^\.TH KORVEL-RENDER "1"' "$prefix/share/man/man1/korvel-render.1" || fail "man page"
    # The installed renderer renders through the installed plug-in it finds beside it.
    sox -n -r 48000 -c 2 -b 16 "$tmp/in.wav" synth 0.1 sine 1000 vol 0.25
    # OPTION | FORMAT | WHERE IT IS INSTALLED
    for plugin in "|VST3|lib/vst3/KORVEL V2.vst3" "--clap|CLAP|lib/clap/KORVEL V2.clap"; do
        IFS='|' read -r option format installed <<< "$plugin"
        HOME="$tmp" "$prefix/bin/korvel-render" "$tmp/in.wav" "$tmp/out-$format.wav" ${option:+"$option"} > "$tmp/summary" 2>&1 ||
            fail "installed korvel-render ${option:-(VST3)}: $(cat "$tmp/summary")"
        grep -qxF "rendered by KORVEL V2 $version ($format) from $prefix/$installed" "$tmp/summary" ||
            fail "the installed korvel-render did not render through the installed $format: $(cat "$tmp/summary")"
        tail -n 1 "$tmp/summary"
    done
    echo "installed tree complete"
    exit 0
fi

configured () { grep -E '^(CMAKE_BUILD_TYPE|KORVEL_SANITIZE|CMAKE_CXX_FLAGS):' "$build/CMakeCache.txt"; }
before=$(configured)
deb=$(KORVEL_BUILD_DIR="$build" "$root/scripts/package" "$tmp/out" | tail -n 1)
[ "$(configured)" = "$before" ] || fail "packaging reconfigured the build under test"
info=$(dpkg-deb --info "$deb")
field () { echo "$info" | sed -n "s/^ $1: //p"; }
[ "$(field Package)" = korvel-v2 ] || fail "package name"
[ "$(field Version)" = "$version-1" ] || fail "version $(field Version), not the project's $version-1"
[ "$(field Section)" = sound ] || fail "section"
# An aarch64 build (scripts/build-linux) makes the arm64 package.
arch=$(dpkg --print-architecture) folder=x86_64-linux
grep -qx 'KORVEL_LINUX_ARCH:STRING=aarch64' "$build/CMakeCache.txt" && arch=arm64 folder=aarch64-linux
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture), not $arch"
[ "$(basename "$deb")" = "korvel-v2_$version-1_$arch.deb" ] || fail "file name $(basename "$deb")"
depends=$(field Depends)
echo "$depends" | grep -q "libc6" || fail "no run-time dependencies computed: $depends"
echo "$depends" | grep -q -- "-dev" && fail "a build-only dependency: $depends"
# Opened at run time, so no tool finds them: the window's X11 libraries and, for any text on the
# panel, fontconfig's configuration (JUCE reads its font directories from /etc/fonts/fonts.conf).
for d in libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxrender1 fontconfig-config; do
    echo "$depends" | grep -q "\b$d\b" || fail "no dependency on $d: $depends"
done
contents=$(dpkg-deb --contents "$deb")
echo "$contents" | awk '{ print $2 }' | grep -vqx "root/root" && fail "a file not owned by root"
echo "$contents" | awk '{ print $6 }' | grep -v '^\./$' | grep -vq '^\./usr/' && fail "a file outside /usr"
for f in "./usr/lib/vst3/KORVEL V2.vst3/Contents/$folder/KORVEL V2.so" "./usr/lib/lv2/KORVEL V2.lv2/korvel-v2.so" "./usr/lib/lv2/KORVEL V2.lv2/korvel-v2-ui.so" \
         "./usr/lib/clap/KORVEL V2.clap" ./usr/bin/korvel-v2 ./usr/bin/korvel-render ./usr/share/doc/korvel-v2/copyright; do
    echo "$contents" | grep -qF " $f" || fail "missing $f"
done
lintian --tag-display-limit 0 "$deb" > "$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors"
grep '^W: ' "$tmp/lintian" | grep -v ': initial-upload-closes-no-bugs' && fail "lintian warns"
echo "$(basename "$deb"): $(field Depends)"
