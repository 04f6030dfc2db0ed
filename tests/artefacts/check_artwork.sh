#!/usr/bin/env bash
# The committed pictures are exactly what the generator draws: re-running it changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tools/make_artwork.py" "$out" > /dev/null
count=0
while read -r f; do
    cmp "$root/resources/$f" "$out/$f"
    count=$((count + 1))
done < <(cd "$root/resources" && find . -name '*.png' | sort)
[ "$(cd "$out" && find . -name '*.png' | wc -l)" -eq "$count" ]
echo "$count pictures reproduced byte for byte"
