#!/usr/bin/env bash
# The portable build's install.sh, on a stand-in for an unpacked tarball (small files in place of
# the binaries), in a home folder whose name has a space and accents: it installs for the user,
# reinstalls over its own install, refuses to replace what it did not install, and an uninstall
# removes exactly what it installed, leaving everything else in those folders as it was.
#   check_install_script.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail () { echo "FAIL: $*"; failed=1; }

unpacked="$tmp/korvel-v2-linux x86_64"
mkdir -p "$unpacked/KORVEL V2.vst3/Contents/x86_64-linux" "$unpacked/KORVEL V2.lv2"
echo vst3 > "$unpacked/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so"
echo lv2 > "$unpacked/KORVEL V2.lv2/korvel-v2.so"
echo ttl > "$unpacked/KORVEL V2.lv2/manifest.ttl"
for program in korvel-v2 korvel-render korvel-state; do printf '#!/bin/sh\n' > "$unpacked/$program"; done
chmod +x "$unpacked"/korvel-*
cp "$root/packaging/linux/install.sh" "$unpacked/"

home="$tmp/home of José"
# What the user had before: other plug-ins and programs in the same folders.
mkdir -p "$home/.vst3/Other.vst3" "$home/.lv2/other.lv2" "$home/.local/bin" "$home/.local/share/other"
echo theirs > "$home/.vst3/Other.vst3/other.so"
echo theirs > "$home/.lv2/other.lv2/manifest.ttl"
echo theirs > "$home/.local/bin/their-tool"
snapshot () { (cd "$home" && find . -printf '%p %y %s\n' | LC_ALL=C sort); }
before=$(snapshot)

run () { HOME="$home" PATH="/usr/bin:/bin" "$unpacked/install.sh" "$@"; }

run > "$tmp/out" || fail "install: exit $?: $(cat "$tmp/out")"
for path in ".vst3/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so" ".lv2/KORVEL V2.lv2/manifest.ttl" \
            .local/bin/korvel-v2 .local/bin/korvel-render .local/bin/korvel-state; do
    [ -f "$home/$path" ] || fail "install: $path is missing"
done
[ -x "$home/.local/bin/korvel-render" ] || fail "install: korvel-render is not executable"
grep -q "not on your PATH" "$tmp/out" || fail "install: no word that ~/.local/bin is not on PATH"

# Again, over its own install, with a file the new version no longer has: gone afterwards.
echo old > "$home/.lv2/KORVEL V2.lv2/old.ttl"
echo "$home/.lv2/KORVEL V2.lv2/old.ttl" >> "$home/.local/share/korvel-v2/installed"
run > /dev/null || fail "reinstall over its own install: exit $?"
[ ! -e "$home/.lv2/KORVEL V2.lv2/old.ttl" ] || fail "reinstall: a file of the earlier install was left"

# A bundle or program it did not put there is never replaced.
run --uninstall > /dev/null || fail "uninstall: exit $?"
mkdir -p "$home/.vst3/KORVEL V2.vst3"
echo "a copy the user made" > "$home/.vst3/KORVEL V2.vst3/mine"
status=0
run > /dev/null 2> "$tmp/err" || status=$?
[ "$status" = 1 ] && grep -q "was not installed by this script" "$tmp/err" || fail "install over a foreign bundle: exit $status: $(cat "$tmp/err")"
[ "$(cat "$home/.vst3/KORVEL V2.vst3/mine")" = "a copy the user made" ] || fail "install over a foreign bundle changed it"
[ ! -e "$home/.lv2/KORVEL V2.lv2" ] || fail "a refused install still installed the LV2"
rm -r "$home/.vst3/KORVEL V2.vst3"

# Install, then uninstall: the home folder as it was, to the last folder.
run > /dev/null || fail "install after the refusal: exit $?"
echo "user's own preset" > "$home/.lv2/KORVEL V2.lv2/my-preset.ttl"
run --uninstall > /dev/null || fail "uninstall: exit $?"
[ "$(cat "$home/.lv2/KORVEL V2.lv2/my-preset.ttl" 2> /dev/null)" = "user's own preset" ] || fail "uninstall removed a file it did not install"
rm -r "$home/.lv2/KORVEL V2.lv2"
[ "$(snapshot)" = "$before" ] || fail "after uninstall the home differs: $(diff <(echo "$before") <(snapshot) | head -n 10 | tr '\n' ' ')"

status=0
run --uninstall > /dev/null 2> "$tmp/err" || status=$?
[ "$status" = 1 ] && grep -q "nothing of KORVEL V2" "$tmp/err" || fail "a second uninstall: exit $status: $(cat "$tmp/err")"
status=0
run --frobnicate > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "an unknown option: exit $status, not 2"

[ "$failed" = 0 ] && echo "install.sh: install, reinstall, refusal and uninstall as expected"
exit "$failed"
