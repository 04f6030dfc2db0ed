#!/bin/sh
# Installs KORVEL V2 from this folder.
#   ./install.sh               for you: ~/.vst3, ~/.lv2 and ~/.local/bin
#   ./install.sh --system      for everyone (as root): /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/bin
#   ./install.sh --uninstall   (or --system --uninstall) removes what this script installed there
# What it installs is listed in korvel-v2/installed under ~/.local/share (or /usr/local/share):
# an uninstall removes exactly those files, and an install never replaces a file it did not put
# there itself.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
system=0 uninstall=0
for option in "$@"; do
    case $option in
        --system) system=1 ;;
        --uninstall) uninstall=1 ;;
        --help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "install.sh: unknown option $option (--system, --uninstall, --help)" >&2; exit 2 ;;
    esac
done

if [ "$system" = 1 ]; then
    vst3=/usr/local/lib/vst3 lv2=/usr/local/lib/lv2 bin=/usr/local/bin share=/usr/local/share/korvel-v2
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    vst3=$HOME/.vst3 lv2=$HOME/.lv2 bin=$HOME/.local/bin share=$HOME/.local/share/korvel-v2
fi
list=$share/installed

# The files and folders this script owns, one path a line, deepest first.
remove_listed () {
    [ -f "$list" ] || return 0
    while IFS= read -r path; do
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            rmdir "$path" 2> /dev/null || true # a folder keeps what someone else put there
        else
            rm -f "$path"
        fi
    done < "$list"
    rm -f "$list"
    rmdir "$share" 2> /dev/null || true
}

if [ "$uninstall" = 1 ]; then
    [ -f "$list" ] || { echo "install.sh: nothing of KORVEL V2 was installed by this script in $(dirname "$bin")" >&2; exit 1; }
    remove_listed
    echo "KORVEL V2 removed from $vst3, $lv2 and $bin"
    exit 0
fi

# What would be replaced must be ours (an earlier install by this script) or not there at all.
for path in "$vst3/KORVEL V2.vst3" "$lv2/KORVEL V2.lv2" "$bin/korvel-v2" "$bin/korvel-render" "$bin/korvel-state"; do
    if [ -e "$path" ] && ! { [ -f "$list" ] && grep -qxF "$path" "$list"; }; then
        echo "install.sh: $path is there already and was not installed by this script; remove it first" >&2
        exit 1
    fi
done
remove_listed

mkdir -p "$vst3" "$lv2" "$bin" "$share"
cp -R "$here/KORVEL V2.vst3" "$vst3/"
cp -R "$here/KORVEL V2.lv2" "$lv2/"
cp "$here/korvel-v2" "$here/korvel-render" "$here/korvel-state" "$bin/"
{
    # Files before their folders, deepest folders first, so that an uninstall can go in order.
    for bundle in "$vst3/KORVEL V2.vst3" "$lv2/KORVEL V2.lv2"; do
        find "$bundle" ! -type d
        find "$bundle" -depth -type d
    done
    printf '%s\n' "$bin/korvel-v2" "$bin/korvel-render" "$bin/korvel-state"
} > "$list"
echo "KORVEL V2 installed: $vst3/KORVEL V2.vst3, $lv2/KORVEL V2.lv2, and korvel-v2, korvel-render and korvel-state in $bin"
case ":${PATH:-}:" in *":$bin:"*) ;; *) echo "($bin is not on your PATH)" ;; esac
