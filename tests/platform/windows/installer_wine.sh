#!/usr/bin/env bash
# The Windows installer under wine (run under xvfb-run), in a wine prefix of its own made fresh:
# a silent install puts every file where it belongs and the uninstall entry in the registry; the
# installed korvel-render.exe renders through the installed VST3 and CLAP; a second installer
# cancelled at its licence page leaves that install whole; an install over an earlier version
# uninstalls it (a file only the earlier one had is gone); a silent uninstall leaves none of the
# product's files or keys. The licence page is kept as installer-licence-page.png beside the test.
#   installer_wine.sh WINE_RUN SETUP_EXE VERSION RENDER_EXE INSTALLER_NSI MAKENSIS [OPTION]...
# MAKENSIS and its options make an installer from INSTALLER_NSI given OUT_FILE.
set -euo pipefail
wine_run=$1 setup=$2 version=$3 render=$4 nsi=$5
makensis=("${@:6}")
# Under the test's own folder in the build, where ctest runs it; never a WINEPREFIX from outside.
export WINEPREFIX="$(pwd)/installer-prefix"
rm -rf "$WINEPREFIX"
fail () { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/windows_under_xvfb.sh"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KORVEL V2'
drive_c="$WINEPREFIX/drive_c"
files=("Program Files/Common Files/VST3/KORVEL V2.vst3/Contents/x86_64-win/KORVEL V2.vst3" "Program Files/Common Files/CLAP/KORVEL V2.clap"
       "Program Files/KORVEL V2/KORVEL V2.exe" "Program Files/KORVEL V2/korvel-render.exe"
       "Program Files/KORVEL V2/LICENSE.txt" "Program Files/KORVEL V2/Uninstall.exe"
       "Program Files/KORVEL V2/notices/copyright" "Program Files/KORVEL V2/notices/libpng-LICENSE"
       "Program Files/KORVEL V2/notices/libjpeg-turbo-LICENSE.md" "Program Files/KORVEL V2/notices/libjpeg-turbo-README.ijg"
       "ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEL V2.lnk")
install () {
    local status=0
    "$wine_run" "$1" /S || status=$?
    [ "$status" = 0 ] || fail "a silent install by $(basename "$1") exited with status $status"
    wineserver -w
    installed "after a silent install by $(basename "$1")"
}
installed () {
    for f in "${files[@]}"; do [ -f "$drive_c/$f" ] || fail "$1: not installed: C:/$f"; done
    entry=$("$wine_run" reg query "$key" 2>&1) || fail "$1: no uninstall entry"
    for value in "DisplayName    REG_SZ    KORVEL V2" "DisplayVersion    REG_SZ    $version" "Publisher    REG_SZ    Korvel" \
                 "QuietUninstallString    REG_SZ    \"C:\\Program Files\\KORVEL V2\\Uninstall.exe\" /S"; do
        grep -qF "$value" <<< "$entry" || fail "the uninstall entry lacks: $value"$'\n'"$entry"
    done
    size=$(sed -n 's/.*EstimatedSize    REG_DWORD    //p' <<< "$entry" | tr -d '\r')
    [ $((size)) -gt 1000 ] || fail "EstimatedSize $size"
}

install "$setup"
echo "installed: ${#files[@]} files in place; the uninstall entry names KORVEL V2 $version by Korvel, $((size)) KB"

sox -n -r 48000 -c 2 -b 24 in.wav synth 0.5 sine 1000 vol 0.25
# OPTION | FORMAT | WHERE IN COMMON FILES
for plugin in "|VST3|VST3\\KORVEL V2.vst3" "--clap|CLAP|CLAP\\KORVEL V2.clap"; do
    IFS='|' read -r option format installed <<< "$plugin"
    summary=$("$wine_run" "C:\\Program Files\\KORVEL V2\\korvel-render.exe" "Z:$(pwd)/in.wav" "Z:$(pwd)/out.wav" --gain 50 ${option:+"$option"} | tr -d '\r')
    grep -qxF "rendered by KORVEL V2 $version ($format) from C:\\Program Files\\Common Files\\$installed" <<< "$summary" ||
        fail "the installed korvel-render did not use the installed $format: $summary"
done
echo "the installed korvel-render.exe renders through the installed VST3 and CLAP"

# The installer started as a person would, cancelled at its first page (the licence) with its
# Cancel button: the install it found is as it was.
open_window setup.log "^KORVEL V2 $version Setup" "$wine_run" "$setup" || fail "the installer showed no window"
sleep 1
import -window root installer-licence-page.png
eval "$(xdotool getwindowgeometry --shell "$window")"
# Cancel sits at the dialog's bottom right in NSIS's layout.
click_to_quit $((X + WIDTH - 57)) $((Y + HEIGHT - 23)) || fail "the installer still runs 10 s after its Cancel button"
wineserver -w
installed "after an installer cancelled at its licence page"
echo "an installer cancelled at its licence page left the install whole"

# An earlier version, built from the same script with one file more that its uninstaller
# removes; its korvel-render.exe changed too, as another build's would be.
earlier_setup="$(pwd)/earlier-setup.exe"
"${makensis[@]}" "-DOUT_FILE=$earlier_setup" -DEARLIER_ONLY_FILE=earlier-only.txt "$nsi" > makensis.log ||
    { cat makensis.log; fail "makensis could not make the earlier version"; }
install "$earlier_setup"
earlier_only="$drive_c/Program Files/KORVEL V2/earlier-only.txt"
[ -f "$earlier_only" ] || fail "the earlier version did not install its own file"
echo "an earlier build" > "$drive_c/Program Files/KORVEL V2/korvel-render.exe"
install "$setup"
[ -e "$earlier_only" ] && fail "an install over an earlier version left the earlier one's own file: the earlier one was not uninstalled"
cmp -s "$drive_c/Program Files/KORVEL V2/korvel-render.exe" "$render" || fail "an install over an earlier one kept its korvel-render.exe"
ours=$(printf '%s\n' "${files[@]}" | grep -c '^Program Files/KORVEL V2/')
[ "$(find "$drive_c/Program Files/KORVEL V2" -type f | wc -l)" = "$ours" ] || fail "an install over an earlier one left extra files"
echo "an install over an earlier version uninstalled it first and replaced it"

"$wine_run" "C:\\Program Files\\KORVEL V2\\Uninstall.exe" /S
wineserver -w
left=$(cd "$drive_c" && find "Program Files/KORVEL V2" "Program Files/Common Files/VST3/KORVEL V2.vst3" \
       "Program Files/Common Files/CLAP/KORVEL V2.clap" "ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEL V2.lnk" 2> /dev/null || true)
[ -z "$left" ] || fail "the uninstall left: $left"
"$wine_run" reg query "$key" > /dev/null 2>&1 && fail "the uninstall left its registry key"
echo "a silent uninstall left none of the files and no key"
wineserver -w # it writes the registry into the prefix as it stops
rm -rf "$WINEPREFIX" "$earlier_setup"
