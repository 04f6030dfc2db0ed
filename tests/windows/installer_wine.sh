#!/usr/bin/env bash
# The Windows installer under wine, in a wine prefix of its own made fresh: a silent install puts
# every file where it belongs and the uninstall entry in the registry; the installed
# korvel-render.exe renders through the installed VST3; an install over it replaces it; a
# silent uninstall leaves none of the product's files or keys.
#   installer_wine.sh WINE_RUN SETUP_EXE VERSION RENDER_EXE
set -euo pipefail
wine_run=$1 setup=$2 version=$3 render=$4
export WINEPREFIX="$(pwd)/installer-prefix"
rm -rf "$WINEPREFIX"
fail () { echo "FAIL: $*"; exit 1; }
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KORVEL V2'
drive_c="$WINEPREFIX/drive_c"
files=("Program Files/Common Files/VST3/KORVEL V2.vst3/Contents/x86_64-win/KORVEL V2.vst3"
       "Program Files/KORVEL V2/KORVEL V2.exe" "Program Files/KORVEL V2/korvel-render.exe"
       "Program Files/KORVEL V2/LICENSE.txt" "Program Files/KORVEL V2/Uninstall.exe"
       "ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEL V2.lnk")
install () {
    "$wine_run" "$setup" /S
    wineserver -w
    for f in "${files[@]}"; do [ -f "$drive_c/$f" ] || fail "not installed: C:/$f"; done
    entry=$("$wine_run" reg query "$key" 2>&1) || fail "no uninstall entry"
    for value in "DisplayName    REG_SZ    KORVEL V2" "DisplayVersion    REG_SZ    $version" "Publisher    REG_SZ    Korvel" \
                 "QuietUninstallString    REG_SZ    \"C:\\Program Files\\KORVEL V2\\Uninstall.exe\" /S"; do
        grep -qF "$value" <<< "$entry" || fail "the uninstall entry lacks: $value"$'\n'"$entry"
    done
    size=$(sed -n 's/.*EstimatedSize    REG_DWORD    //p' <<< "$entry" | tr -d '\r')
    [ $((size)) -gt 1000 ] || fail "EstimatedSize $size"
}

install
echo "installed: ${#files[@]} files in place; the uninstall entry names KORVEL V2 $version by Korvel, $((size)) KB"

sox -n -r 48000 -c 2 -b 24 in.wav synth 0.5 sine 1000 vol 0.25
summary=$("$wine_run" "C:\\Program Files\\KORVEL V2\\korvel-render.exe" "Z:$(pwd)/in.wav" "Z:$(pwd)/out.wav" --gain 50 | tr -d '\r')
grep -qxF "rendered by KORVEL V2 $version (VST3) from C:\\Program Files\\Common Files\\VST3\\KORVEL V2.vst3" <<< "$summary" ||
    fail "the installed korvel-render did not use the installed VST3: $summary"
echo "the installed korvel-render.exe renders through the installed VST3"

# An earlier install, as the next one finds it: a program of another build in place.
echo "an earlier build" > "$drive_c/Program Files/KORVEL V2/korvel-render.exe"
install
cmp -s "$drive_c/Program Files/KORVEL V2/korvel-render.exe" "$render" || fail "an install over an earlier one kept its korvel-render.exe"
[ "$(find "$drive_c/Program Files/KORVEL V2" -type f | wc -l)" = 4 ] || fail "an install over an earlier one left extra files"
echo "an install over an earlier one replaced it"

"$wine_run" "C:\\Program Files\\KORVEL V2\\Uninstall.exe" /S
wineserver -w
left=$(cd "$drive_c" && find "Program Files/KORVEL V2" "Program Files/Common Files/VST3/KORVEL V2.vst3" \
       "ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEL V2.lnk" 2> /dev/null || true)
[ -z "$left" ] || fail "the uninstall left: $left"
"$wine_run" reg query "$key" > /dev/null 2>&1 && fail "the uninstall left its registry key"
echo "a silent uninstall left none of the files and no key"
rm -rf "$WINEPREFIX"
