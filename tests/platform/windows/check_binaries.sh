#!/usr/bin/env bash
# The Windows binaries import nothing but Windows' own DLLs (everything else is linked in), the
# VST3 exports its three entry points alone and the CLAP its one, each binary carries a version
# resource (product KORVEL V2, maker Korvel, the project's version), and the Standalone its icon.
#   check_binaries.sh VERSION VST3_BINARY CLAP_BINARY STANDALONE_EXE RENDER_EXE
set -euo pipefail
version=$1 vst3=$2 clap=$3 standalone=$4 render=$5
fail () { echo "FAIL: $*"; exit 1; }

windows_dlls=" $(echo advapi32.dll comctl32.dll comdlg32.dll dwmapi.dll dxgi.dll d2d1.dll dwrite.dll gdi32.dll imm32.dll \
                       kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll \
                       wininet.dll winmm.dll ws2_32.dll wsock32.dll) "
for binary in "$vst3" "$clap" "$standalone" "$render"; do
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $imports; do
        [[ "$windows_dlls" == *" $dll "* ]] || fail "$(basename "$binary") imports $dll, which is not Windows' own"
    done
    echo "$(basename "$binary") imports: $(echo $imports)"

    info=$(wrestool -x --raw --type=16 "$binary" | strings -el | tr '\n' '|')
    for field in "ProductName|KORVEL V2|" "CompanyName|Korvel|" "ProductVersion|$version|" "FileVersion|$version|"; do
        [[ "$info" == *"|$field"* ]] || fail "$(basename "$binary")'s version resource lacks $field"
    done
done

exports () { x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] //p' | sort | tr '\n' ' '; }
for plugin in "VST3|$vst3|ExitDll GetPluginFactory InitDll " "CLAP|$clap|clap_entry "; do
    IFS='|' read -r format binary expected <<< "$plugin"
    [ "$(exports "$binary")" = "$expected" ] || fail "the $format exports: $(exports "$binary")"
    echo "the $format exports: $expected"
done

wrestool -l --type=14 "$standalone" | grep -q group_icon || fail "the Standalone has no icon"
echo "each carries KORVEL V2 $version by Korvel in its version resource; the Standalone has its icon"
