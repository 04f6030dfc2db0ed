#!/usr/bin/env bash
# packaging/release/compare_releases.sh on two small fake releases (a tarball, a zip, a .deb and a plain file):
# each row changes the second one and gives the report it must make, less its "identical" lines,
# and its exit status. A file or member on one side only must be reported from either side.
#   check_compare_releases.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SOURCE_DATE_EPOCH=1700000000
failed=0

# What the releases are made from: a change to a copy of this tree changes the second release.
tree="$tmp/tree"
mkdir -p "$tree/tar/korvel-1/bin" "$tree/zip/korvel-win" "$tree/deb/DEBIAN" "$tree/deb/usr/share/doc/korvel"
echo "read me" > "$tree/tar/korvel-1/README"
echo "a program" > "$tree/tar/korvel-1/bin/tool"
echo "a licence" > "$tree/zip/korvel-win/LICENSE.txt"
echo "a program" > "$tree/zip/korvel-win/tool.exe"
echo "a notice" > "$tree/deb/usr/share/doc/korvel/copyright"
printf 'Package: korvel\nVersion: 1\nArchitecture: amd64\nMaintainer: K <k@korvel.invalid>\nDescription: test\n' > "$tree/deb/DEBIAN/control"
mkdir "$tree/top"
echo "sums" > "$tree/top/SHA256SUMS"

release () {  # TREE DIR: the same tree always gives the same bytes
    local t=$1 out=$2
    mkdir -p "$out"
    find "$t" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    tar -C "$t/tar" --sort=name --owner=0 --group=0 --numeric-owner -cf - korvel-1 | gzip -9n > "$out/korvel-1.tar.gz"
    /usr/bin/python3 -c 'import pathlib, sys, zipfile
src = pathlib.Path(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for p in sorted(f for f in src.rglob("*") if f.is_file()):
        z.writestr(zipfile.ZipInfo(str(p.relative_to(src)), (2024, 1, 1, 0, 0, 0)), p.read_bytes())' "$t/zip" "$out/korvel-win.zip"
    dpkg-deb --root-owner-group -Zxz --build "$t/deb" "$out/korvel_1_amd64.deb" > /dev/null
    cp -a "$t/top/." "$out/"
}
a="$tmp/a"
release "$tree" "$a"

row () {  # NAME STATUS "CHANGE TO THE TREE" [REPORT LINE...]
    local name=$1 want_status=$2 change=$3 b="$tmp/b-$1" status=0
    shift 3
    rm -rf "$tmp/t"
    cp -a "$tree" "$tmp/t"
    (cd "$tmp/t" && eval "$change")
    release "$tmp/t" "$b"
    "$root/packaging/release/compare_releases.sh" "$a" "$b" > "$tmp/report" 2>&1 || status=$?
    local got want
    got=$(grep -v '^identical: ' "$tmp/report" || true)
    want=$(printf '%s\n' "$@" | sed -e "s|{A}|$a|" -e "s|{B}|$b|")
    if [ "$status" = "$want_status" ] && [ "$got" = "$want" ]; then
        echo "$name: exit $status, as expected"
    else
        echo "FAIL: $name: exit $status (expected $want_status); the report:"
        sed 's/^/    /' "$tmp/report"
        echo "  where it should say, besides what is identical:"
        echo "$want" | sed 's/^/    /'
        failed=1
    fi
}

# In the report's lines, {A} and {B} stand for the two release folders.
row same 0 ':'
row file-only-in-second 1 'echo extra > top/NOTES' \
    'ONLY IN {B}: NOTES'
row file-only-in-first 1 'rm top/SHA256SUMS' \
    'ONLY IN {A}: SHA256SUMS'
row tarball-member-only-in-second 1 'echo news > tar/korvel-1/NEWS' \
    'DIFFERENT: korvel-1.tar.gz' '    only in {B}: ./korvel-1/NEWS'
row zip-member-only-in-first 1 'rm zip/korvel-win/LICENSE.txt' \
    'DIFFERENT: korvel-win.zip' '    only in {A}: ./korvel-win/LICENSE.txt'
row deb-member-only-in-second 1 'echo news > deb/usr/share/doc/korvel/NEWS' \
    'DIFFERENT: korvel_1_amd64.deb' '    differs: ./data.tar.xz' '    only in {B}: ./data/usr/share/doc/korvel/NEWS'
row member-differs 1 'echo "read me again" > tar/korvel-1/README' \
    'DIFFERENT: korvel-1.tar.gz' '    differs: ./korvel-1/README'
exit $failed
