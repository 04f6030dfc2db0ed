#!/usr/bin/env bash
# Compares two release folders file by file with cmp, both ways: a file that only one of them
# holds is a difference too. Where two files differ, says which of their members differ or are
# on one side only (inside the .deb, the zip and the tarball). Exits 1 if anything differs.
#   compare_releases.sh DIR_A DIR_B
set -euo pipefail
a=$(realpath "$1") b=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

paths () {  # DIR_A DIR_B [FIND OPTIONS...]: every path under either folder, once
    { (cd "$1" && find . -mindepth 1 "${@:3}" -print0); (cd "$2" && find . -mindepth 1 "${@:3}" -print0); } | LC_ALL=C sort -zu
}
# How DIR_A/PATH and DIR_B/PATH differ: "a" or "b" (only on that side), "x" (content, kind, or
# a link's target), nothing if they do not.
compare () {  # DIR_A DIR_B PATH
    local x=$1/$3 y=$2/$3
    if [ ! -e "$x" ] && [ ! -L "$x" ]; then echo b
    elif [ ! -e "$y" ] && [ ! -L "$y" ]; then echo a
    elif [ -L "$x" ] || [ -L "$y" ]; then [ "$(readlink "$x")" = "$(readlink "$y")" ] || echo x
    elif [ -d "$x" ] || [ -d "$y" ]; then [ -d "$x" ] && [ -d "$y" ] || echo x
    else cmp -s "$x" "$y" || echo x
    fi
}

different=0
while IFS= read -r -d '' -u 3 file; do
    file=${file#./}
    case $(compare "$a" "$b" "$file") in
        '') echo "identical: $file ($(stat -c %s "$a/$file") bytes)"; continue ;;
        a) echo "ONLY IN $1: $file"; different=1; continue ;;
        b) echo "ONLY IN $2: $file"; different=1; continue ;;
    esac
    different=1
    echo "DIFFERENT: $file"
    for side in a b; do
        dir="$tmp/$side/$file"
        mkdir -p "$dir"
        case $file in
            *.deb) (cd "$dir" && ar x "${!side}/$file" && mkdir data control && tar -xf data.tar.* -C data && tar -xf control.tar.* -C control) ;;
            *.zip) (cd "$dir" && unzip -q "${!side}/$file") ;;
            *.tar.gz) tar -xzf "${!side}/$file" -C "$dir" ;;
        esac
    done
    while IFS= read -r -d '' member; do
        case $(compare "$tmp/a/$file" "$tmp/b/$file" "$member") in
            a) echo "    only in $1: $member" ;;
            b) echo "    only in $2: $member" ;;
            x) echo "    differs: $member" ;;
        esac
    done < <(paths "$tmp/a/$file" "$tmp/b/$file")
done 3< <(paths "$a" "$b" -maxdepth 1)
exit $different
