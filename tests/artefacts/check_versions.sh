#!/usr/bin/env bash
# One version everywhere: what the CMake project says is what every program, plug-in, page and
# changelog says. (The Windows build's resources and installer are checked in tests/platform/windows/.)
#   check_versions.sh VERSION SOURCE_DIR BUILD_DIR
set -euo pipefail
version=$1 src=$2 build=$3
failed=0
check () {  # WHAT, WHAT IT SAYS
    if [ "$2" = "$version" ]; then echo "$1: $2"; else echo "FAIL: $1 says \"$2\", the project $version"; failed=1; fi
}

check "korvel-render --version" "$("$build/cli/korvel-render" --version | sed 's/^korvel-render //')"
check "korvel-state --version" "$("$build/cli/korvel-state" --version | sed 's/^korvel-state //')"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 48000 -c 2 -b 16 "$tmp/in.wav" synth 0.05 sine 440 vol 0.1
check "the VST3, as a host reads it" "$(HOME="$tmp" "$build/cli/korvel-render" "$tmp/in.wav" "$tmp/out.wav" |
                                       sed -n 's/^rendered by KORVEL V2 \(.*\) (VST3) from .*/\1/p')"
check "the CLAP, as a host reads it" "$(HOME="$tmp" "$build/cli/korvel-render" "$tmp/in.wav" "$tmp/out.wav" --clap |
                                       sed -n 's/^rendered by KORVEL V2 \(.*\) (CLAP) from .*/\1/p')"
check "the LV2's doap:revision" "$(sed -n 's/.*doap:revision "\(.*\)".*/\1/p' "$build"/Korvel_artefacts/*/LV2/KORVEL\ V2.lv2/dsp.ttl)"
check "korvel-v2's man page" "$(sed -n 's/^\.TH .*"korvel-v2 \([^"]*\)".*/\1/p' "$build/korvel-v2.1")"
check "korvel-render's man page" "$(sed -n 's/^\.TH .*"korvel-render \([^"]*\)".*/\1/p' "$build/cli/korvel-render.1")"
check "the Debian changelog" "$(sed -n '1s/^korvel-v2 (\(.*\)-[0-9]*).*/\1/p' "$src/packaging/changelog")"
# The newest release (what is under "Unreleased" is not one yet).
check "CHANGELOG.md" "$(sed -n '/^## \[Unreleased\]/d; s/^## \[\([^]]*\)\].*/\1/p' "$src/CHANGELOG.md" | head -n 1)"

# The two changelogs give the release the same date.
debian_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$src/packaging/changelog" | head -n 1)" +%F)
changelog_date=$(sed -n 's/^## \[[^]]*\] - //p' "$src/CHANGELOG.md" | head -n 1)
[ "$debian_date" = "$changelog_date" ] || { echo "FAIL: CHANGELOG.md dates $version $changelog_date, the Debian changelog $debian_date"; failed=1; }
exit $failed
