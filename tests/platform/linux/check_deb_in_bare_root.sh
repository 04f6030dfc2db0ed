#!/usr/bin/env bash
# The Debian package where a user installs it: in a copy of a bare Debian root (SUITE: bookworm or
# trixie, made by check_in_bare_root.sh), `apt install ./PACKAGE` resolves its dependencies from
# the archive, the installed korvel-render renders a tone through the installed VST3, LV2 and
# CLAP, and `apt remove` leaves none of the package's files behind.
#   check_deb_in_bare_root.sh SUITE PACKAGE
set -euo pipefail
. "$(dirname "$0")/../../../scripts/lib/on_error.sh"
checkout=$(cd "$(dirname "$0")/../../.." && pwd)
suite=$1 package=$(realpath "$2")
bare="$checkout/build-linux/bare-$suite"
[ -f "$bare/korvel-bare-complete" ] || { echo "check_deb_in_bare_root.sh: no bare $suite root; run check_in_bare_root.sh $suite first" >&2; exit 2; }

# A copy, so that the bare root stays bare for the next run.
root=$(mktemp -d "$checkout/build-linux/deb-$suite.XXXXXX")
trap 'rm -rf "$root"' EXIT
cp -a "$bare/." "$root/"
in_root () { "$checkout/packaging/linux/in_root.sh" "$root" "$@"; }
cp "$package" "$root/"

echo "$suite: $(cat "$root/etc/debian_version")"
in_root apt-get update -q > "$root.log" 2>&1 || { tail -n 5 "$root.log"; echo "FAIL: apt-get update"; exit 1; }
if ! in_root apt-get install -y -q "/$(basename "$package")" >> "$root.log" 2>&1; then
    grep -E "^ |Depends|E:" "$root.log" | tail -n 8
    echo "FAIL: apt install ./$(basename "$package") on $suite"
    exit 1
fi
echo "installed: $(in_root dpkg-query -W -f '${Package} ${Version} ${Status}' korvel-v2)"

failed=0
sox -n -r 48000 -c 2 -b 16 "$root/tmp-tone.wav" synth 0.2 sine 440 sine 3000 vol 0.5
for format in "" --lv2 --clap; do
    if out=$(in_root korvel-render /tmp-tone.wav /tmp-out.wav --gain 60 --oversampling 2x $format 2>&1); then
        echo "ok: korvel-render $format: $(echo "$out" | tail -n 1)"
    else
        echo "FAIL: korvel-render $format: $out"
        failed=1
    fi
done

files=$(in_root dpkg-query -L korvel-v2 | grep -v '^/\.$')
in_root apt-get remove -y -q korvel-v2 >> "$root.log" 2>&1 || { echo "FAIL: apt remove"; failed=1; }
left=$(while IFS= read -r f; do [ -f "$root$f" ] && echo "$f"; done <<< "$files" || true)
if [ -n "$left" ]; then
    echo "FAIL: after apt remove, still there: $(echo "$left" | head -n 5 | tr '\n' ' ')"
    failed=1
else
    echo "ok: apt remove left none of its $(wc -l <<< "$files") paths' files"
fi
exit "$failed"
