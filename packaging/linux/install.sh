#!/bin/sh
# Installs KORVEL V2 from this folder.
#   ./install.sh               for you: ~/.vst3, ~/.lv2, ~/.clap and ~/.local/bin
#   ./install.sh --system      for everyone (as root): /usr/local/lib/vst3, /usr/local/lib/lv2,
#                              /usr/local/lib/clap and /usr/local/bin
#   ./install.sh --uninstall   (or --system --uninstall) removes what this script installed there
# What it installs is listed in korvel-v2/installed under ~/.local/share (or /usr/local/share),
# each file with its checksum: an uninstall removes those files while they are as installed; an
# install never replaces a bundle, the CLAP or a program it did not put there itself, nor a file
# changed since (it puts its own version beside it, as NAME.new).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
system=0 uninstall=0
for option in "$@"; do
    case $option in
        --system) system=1 ;;
        --uninstall) uninstall=1 ;;
        --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "install.sh: unknown option $option (--system, --uninstall, --help)" >&2; exit 2 ;;
    esac
done

# The lists hold one path a line: a path with a line break in it would read as two.
nl='
'
if [ "$system" = 1 ]; then
    vst3=/usr/local/lib/vst3 lv2=/usr/local/lib/lv2 clap=/usr/local/lib/clap bin=/usr/local/bin share=/usr/local/share/korvel-v2
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    case $HOME in *"$nl"*) echo "install.sh: HOME holds a line break, which this script cannot keep in its list; nothing done" >&2; exit 1 ;; esac
    vst3=$HOME/.vst3 lv2=$HOME/.lv2 clap=$HOME/.clap bin=$HOME/.local/bin share=$HOME/.local/share/korvel-v2
fi
# Its lists are removed and replaced: never in a folder of someone else's that a link leads to.
if [ -L "$share" ]; then
    echo "install.sh: $share is a symbolic link, which this script does not follow; nothing done (remove the link, then run it again)" >&2
    exit 1
fi
list=$share/installed
# Written before anything is copied, renamed to $list once all is: a run that stops half-way
# leaves it, and the next install or uninstall knows from it what is ours.
partial=$share/installing

# Whether PATH is one this script installs: a program or the CLAP (or its .new), a bundle or
# anything in one (an earlier version's files too), with no . or .. that could lead out of it.
ours () {
    case $1 in
        "$bin/korvel-v2" | "$bin/korvel-render" | "$bin/korvel-state" | "$vst3/KORVEL V2.vst3" | "$lv2/KORVEL V2.lv2") return 0 ;;
        "$bin/korvel-v2.new" | "$bin/korvel-render.new" | "$bin/korvel-state.new") return 0 ;;
        "$clap/KORVEL V2.clap" | "$clap/KORVEL V2.clap.new") return 0 ;;
        "$vst3/KORVEL V2.vst3/"*) inside=${1#"$vst3/KORVEL V2.vst3/"} ;;
        "$lv2/KORVEL V2.lv2/"*) inside=${1#"$lv2/KORVEL V2.lv2/"} ;;
        *) return 1 ;;
    esac
    case /$inside/ in */./* | */../* | *//*) return 1 ;; esac
}

# Stops (before anything is removed or copied) if PATH, or a folder on the way to it below the
# folder it goes in, is a symbolic link: through it, this script would reach someone else's files.
no_link () {
    case $1 in "$vst3"/*) at=$vst3 ;; "$lv2"/*) at=$lv2 ;; "$clap"/*) at=$clap ;; *) at=$bin ;; esac
    rest=${1#"$at"/}
    while :; do
        at=$at/${rest%%/*}
        if [ -L "$at" ]; then
            echo "install.sh: $at is a symbolic link, which this script does not follow; nothing done (remove the link, then run it again)" >&2
            exit 1
        fi
        case $rest in */*) rest=${rest#*/} ;; *) break ;; esac
    done
}

# A list's LINE: "CHECKSUM SIZE PATH" for a file (cksum's), "- - PATH" for a folder; the lists of
# the first release hold the PATH alone (and every file found in the bundles, a user's among
# them). Sets sum (empty for such a line) and path.
entry () {
    case $1 in
        /*) sum= path=$1 ;;
        *) rest=${1#* } && sum="${1%% *} ${rest%% *}" path=${rest#* } ;;
    esac
}

# Whether this folder installs PATH (a file of a bundle, the CLAP, or a program).
in_tarball () {
    case $1 in
        "$vst3/"*) [ -f "$here/${1#"$vst3/"}" ] ;;
        "$lv2/"*) [ -f "$here/${1#"$lv2/"}" ] ;;
        "$clap/"*) [ -f "$here/${1#"$clap/"}" ] ;;
        "$bin/"*) [ -f "$here/${1#"$bin/"}" ] ;;
        *) return 1 ;;
    esac
}

# LIST...: every path they name that is ours is checked for links; any other is left, with a word.
check_listed () {
    for file; do
        [ -f "$file" ] || continue
        while IFS= read -r line || [ -n "$line" ]; do
            entry "$line"
            if ours "$path"; then
                no_link "$path"
            else
                echo "install.sh: $file names $path, which this script does not install; leaving it" >&2
            fi
        done < "$file"
    done
}

# LIST...: removes what they name that is ours and still as this script put it there (files
# before their folders, deepest first). A file changed since, or one that a first-release list
# names but this folder does not install, is left with a word (at an install, one this folder
# installs gets its word when its new version is put beside it). An unfinished install's list
# names only files that install wrote where nothing was: they go as they are, half copies too.
remove_listed () {
    for file; do
        [ -f "$file" ] || continue
        while IFS= read -r line || [ -n "$line" ]; do
            entry "$line"
            ours "$path" || continue
            # Listed as PATH.new: an install kept the user's PATH and put its own version beside it.
            case $path in
                *.new) [ -z "$sum" ] || [ "$uninstall" = 0 ] || [ ! -f "${path%.new}" ] ||
                    echo "install.sh: ${path%.new} has changed since it was installed; not removing it" >&2 ;;
            esac
            if [ -d "$path" ]; then
                rmdir "$path" 2> /dev/null || true # a folder keeps what someone else put there
            elif [ ! -e "$path" ]; then
                continue
            elif [ "$file" = "$partial" ] && [ -n "$sum" ]; then
                rm -f "$path"
            elif [ -n "$sum" ] && [ "$sum" != "$(cksum < "$path")" ]; then
                [ "$uninstall" = 0 ] && in_tarball "$path" ||
                    echo "install.sh: $path has changed since it was installed; not removing it" >&2
            elif [ -z "$sum" ] && ! in_tarball "$path"; then
                echo "install.sh: $path is listed by an earlier install.sh, which listed whatever it found in the bundle, and this one does not install it; not removing it" >&2
            else
                rm -f "$path"
            fi
        done < "$file"
    done
}

listed () {
    for file in "$partial" "$list"; do
        [ -f "$file" ] || continue
        while IFS= read -r line || [ -n "$line" ]; do
            entry "$line"
            [ "$path" != "$1" ] || return 0
        done < "$file"
    done
    return 1
}

# SUM PATH: the list's line for the tarball's file that goes to PATH. Called once the earlier
# lists' files are gone, so a PATH still there is the user's (changed since, or never ours): it is
# kept, and this version goes beside it as PATH.new, as Debian does with a changed configuration
# file, unless that is taken too. A PATH already as the tarball has it is ours again.
place () {
    if [ ! -e "$2" ] || { [ -f "$2" ] && [ "$(cksum < "$2")" = "$1" ]; }; then
        printf '%s %s\n' "$1" "$2"
    elif [ ! -e "$2.new" ] && [ ! -L "$2.new" ]; then
        echo "install.sh: $2 has changed since it was installed; kept it, and put this version beside it as $2.new" >&2
        printf '%s %s\n' "$1" "$2.new"
    else
        echo "install.sh: $2 has changed since it was installed, and $2.new is not as this script put it there; kept both, and did not install this version of it" >&2
    fi
}

# Makes the folders $partial names, then copies each file it names that is not there yet (one
# already as the tarball has it stays): from the tarball's file of that name, or of that name
# without .new. File by file, so that nothing is written over a file that is there.
copy_listed () {
    while IFS= read -r line; do
        entry "$line"
        if [ "$sum" = "- -" ]; then mkdir -p "$path" || return 1; fi
    done < "$partial"
    while IFS= read -r line; do
        entry "$line"
        if [ "$sum" = "- -" ] || [ -e "$path" ]; then continue; fi
        case $path in
            "$vst3/"*) from=$here/${path#"$vst3/"} ;;
            "$lv2/"*) from=$here/${path#"$lv2/"} ;;
            "$clap/"*) from=$here/${path#"$clap/"} ;;
            *) from=$here/${path#"$bin/"} ;;
        esac
        [ -f "$from" ] || from=${from%.new}
        cp "$from" "$path" || return 1
    done < "$partial"
}

if [ "$uninstall" = 1 ]; then
    [ -f "$list" ] || [ -f "$partial" ] || { echo "install.sh: nothing of KORVEL V2 was installed by this script in $(dirname "$bin")" >&2; exit 1; }
    check_listed "$partial" "$list"
    remove_listed "$partial" "$list"
    rm -f "$partial" "$list" "$partial.new"
    rmdir "$share" 2> /dev/null || true
    echo "KORVEL V2 removed from $vst3, $lv2, $clap and $bin"
    exit 0
fi

for name in "KORVEL V2.vst3" "KORVEL V2.lv2" "KORVEL V2.clap" korvel-v2 korvel-render korvel-state; do
    [ -e "$here/$name" ] || { echo "install.sh: $here has no $name; run the install.sh of an unpacked tarball" >&2; exit 1; }
done
if [ -n "$(cd "$here" && find "KORVEL V2.vst3" "KORVEL V2.lv2" -name "*$nl*")" ]; then
    echo "install.sh: a file in $here has a line break in its name, which this script cannot keep in its list; nothing done" >&2
    exit 1
fi

# What would be replaced must be ours (an earlier install by this script) or not there at all; a
# program or CLAP of the user's that an earlier install kept, listing its own version as .new, is
# kept again.
for top in "$vst3/KORVEL V2.vst3" "$lv2/KORVEL V2.lv2" "$clap/KORVEL V2.clap" "$bin/korvel-v2" "$bin/korvel-render" "$bin/korvel-state"; do
    if { [ -e "$top" ] || [ -L "$top" ]; } && ! listed "$top" && ! listed "$top.new"; then
        echo "install.sh: $top is there already and was not installed by this script; remove it first" >&2
        exit 1
    fi
done

# The files this folder installs, as the tarball has them (never what is found where they go,
# where a user may keep presets of their own): files before their folders, deepest folders
# first, so that an uninstall can go in order. Checked for links before anything is removed.
mkdir -p "$share"
{
    for bundle in "KORVEL V2.vst3" "KORVEL V2.lv2"; do
        case $bundle in *.vst3) into=$vst3 ;; *) into=$lv2 ;; esac
        (cd "$here" && find "$bundle" ! -type d) |
            while IFS= read -r path; do printf '%s %s\n' "$(cksum < "$here/$path")" "$into/$path"; done
        (cd "$here" && find "$bundle" -depth -type d) |
            while IFS= read -r path; do printf -- '- - %s\n' "$into/$path"; done
    done
    printf '%s %s\n' "$(cksum < "$here/KORVEL V2.clap")" "$clap/KORVEL V2.clap"
    for program in korvel-v2 korvel-render korvel-state; do
        printf '%s %s\n' "$(cksum < "$here/$program")" "$bin/$program"
    done
} > "$partial.new"
check_listed "$partial" "$list" "$partial.new"
remove_listed "$partial" "$list"
# Where a file of the tarball's goes, what is still there is the user's: place decides. The old
# lists go once the new one is in place, so that some list names the bundles at every moment.
files=$(cat "$partial.new")
while IFS= read -r line; do
    entry "$line"
    if [ "$sum" = "- -" ]; then printf '%s\n' "$line"; else place "$sum" "$path"; fi
done > "$partial.new" << EOF
$files
EOF
mv -f "$partial.new" "$partial"
rm -f "$list"

mkdir -p "$vst3" "$lv2" "$clap" "$bin"
copy_listed || { echo "install.sh: the copy stopped half-way; run ./install.sh again to finish it, or ./install.sh --uninstall to remove what was copied" >&2; exit 1; }
mv -f "$partial" "$list"
echo "KORVEL V2 installed: $vst3/KORVEL V2.vst3, $lv2/KORVEL V2.lv2, $clap/KORVEL V2.clap, and korvel-v2, korvel-render and korvel-state in $bin"
case ":${PATH:-}:" in *":$bin:"*) ;; *) echo "($bin is not on your PATH)" ;; esac
