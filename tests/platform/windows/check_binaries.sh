#!/usr/bin/env bash
# The Windows binaries import nothing but Windows' own DLLs (everything else is linked in), the
# VST3 exports its three entry points alone, each binary carries a version resource (product
# KORVEL V2, maker Korvel, the project's version), and the Standalone its icon.
#   check_binaries.sh VERSION VST3_BINARY STANDALONE_EXE RENDER_EXE
set -euo pipefail
version=$1 vst3=$2 standalone=$3 render=$4
fail () { echo "FAIL: $*"; exit 1; }

windows_dlls=" $(echo advapi32.dll comctl32.dll comdlg32.dll dwmapi.dll dxgi.dll d2d1.dll dwrite.dll gdi32.dll imm32.dll \
                       kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll \
                       wininet.dll winmm.dll ws2_32.dll wsock32.dll) "
for binary in "$vst3" "$standalone" "$render"; do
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

exports=$(x86_64-w64-mingw32-objdump -p "$vst3" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\t\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "ExitDll GetPluginFactory InitDll " ] || fail "the VST3 exports: $exports"
echo "the VST3 exports: $exports"

wrestool -l --type=14 "$standalone" | grep -q group_icon || fail "the Standalone has no icon"
echo "each carries KORVEL V2 $version by Korvel in its version resource; the Standalone has its icon"
