#!/usr/bin/env bash
# Compares two release folders file by file with cmp; where two files differ, says which of
# their members differ (inside the .deb, the zip and the tarball).
#   compare_releases.sh DIR_A DIR_B
set -euo pipefail
a=$(realpath "$1") b=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
different=0
for file in $(cd "$a" && ls); do
    if cmp -s "$a/$file" "$b/$file"; then
        echo "identical: $file ($(stat -c %s "$a/$file") bytes)"
        continue
    fi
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
    (cd "$tmp/a/$file" && find . -type f | sort) | while read -r member; do
        cmp -s "$tmp/a/$file/$member" "$tmp/b/$file/$member" || echo "    differs: $member"
    done
done
exit $different
