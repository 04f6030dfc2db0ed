#!/usr/bin/env bash
# Makes DIR ready for a release of FILE...: made if it is missing; if it exists, it must be empty
# or hold an earlier release and nothing else, whose files are then removed one by one. Anything
# else there is refused (exit 2), never deleted: DIR may be any folder the caller named, even
# their own. A release's files are listed in DIR/.korvel-release before they are written, so
# that the next release recognises them, even when this one stops half-way.
#   release_dir.sh DIR FILE...
set -euo pipefail
dir=$1
shift
marker=.korvel-release
refuse () { echo "release: $dir $1; name a new or empty folder, or one holding an earlier release" >&2; exit 2; }

# Never through a link (named with a / or not): it may lead to any folder of the caller's.
[ ! -L "${dir%"${dir##*[!/]}"}" ] || refuse "is a symbolic link"
if [ -e "$dir" ]; then
    [ -d "$dir" ] || refuse "is not a folder"
    # An earlier release: the marker, and no entry it does not list, each a file of this folder.
    declare -A ours=(["$marker"]=1)
    listed=()
    if [ -f "$dir/$marker" ]; then
        mapfile -t listed < "$dir/$marker"
        for f in "${listed[@]}"; do
            case $f in '' | . | .. | */*) refuse "has a $marker that no release of ours wrote" ;; esac
            ours[$f]=1
        done
    fi
    while IFS= read -r -d '' entry; do
        name=${entry##*/}
        [ -n "${ours[$name]:-}" ] && [ ! -d "$entry" ] || refuse "holds $name, which is not from an earlier release"
    done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0)
    for f in "${listed[@]}"; do rm -f -- "$dir/$f"; done
    rm -f -- "$dir/$marker"
fi
mkdir -p "$dir"
printf '%s\n' "$@" > "$dir/$marker"
