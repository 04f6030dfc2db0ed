#!/usr/bin/env bash
# The build helpers that empty the folder they are given (tools/linux/make_root.sh,
# tools/linux/arm64_runtime.sh, tools/release_dir.sh), each on folders of every kind, in a copy
# of the checkout: the checkout itself, a folder of it, folders of one's own and symbolic links
# to them are refused (exit 2, one line) and left as they were; a missing folder, an empty one
# and one the tool made before are taken. debootstrap, apt-get, bwrap and cmake are stand-ins
# that fail, so that nothing is fetched and no root is made.
#   check_folder_guards.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail () { echo "FAIL: $*"; failed=1; }

mkdir -p "$tmp/bin" "$tmp/cmake-root"
# apt-get answers debian_mirror.sh's question, and nothing else.
for program in debootstrap bwrap apt-get; do
    printf '#!/bin/sh\nfor a; do [ "$a" = indextargets ] && { echo http://archive.invalid/debian/; exit 0; }; done\necho "%s: a stand-in" >&2\nexit 1\n' \
        "$program" > "$tmp/bin/$program"
done
printf '#!/bin/sh\necho "CMAKE_ROOT \\"%s\\""\n' "$tmp/cmake-root" > "$tmp/bin/cmake"
chmod +x "$tmp/bin"/*
export PATH="$tmp/bin:$PATH"

world="$tmp/world"
checkout="$world/checkout"
# TOOL MARKER...: the checkout (with its .git and sources), a folder of one's own, another that
# is empty, and in build-linux/: an empty folder, links to those two, and for each MARKER a
# folder the tool made before, holding it.
make_world () {
    local tool=$1 marker ours i=0
    shift
    rm -rf "$world"
    mkdir -p "$checkout/.git" "$checkout/src" "$checkout/tools/linux" "$checkout/tools/windows" "$checkout/build-linux/empty" \
             "$world/mine/sub" "$world/mine-empty"
    echo "ref: refs/heads/main" > "$checkout/.git/HEAD"
    echo "int main () {}" > "$checkout/src/Main.cpp"
    cp "$root/tools/on_error.sh" "$root/tools/release_dir.sh" "$checkout/tools/"
    cp "$root/tools/linux/make_root.sh" "$root/tools/linux/arm64_runtime.sh" "$root/tools/linux/in_root.sh" "$checkout/tools/linux/"
    cp "$root/tools/windows/debian_mirror.sh" "$checkout/tools/windows/"
    mkdir -p "$checkout/build-linux/beside.apt"
    echo "my notes" > "$checkout/build-linux/beside.apt/notes.txt"
    echo "my notes" > "$world/mine/notes.txt"
    echo deeper > "$world/mine/sub/file"
    ln -s "$world/mine" "$checkout/build-linux/link"
    ln -s "$world/mine-empty" "$checkout/build-linux/link-to-empty"
    for marker; do
        i=$((i + 1))
        ours="$checkout/build-linux/ours-$i"
        mkdir -p "$ours"
        if [ "$marker" = .korvel-release ]; then  # an earlier release: its files, each listed
            echo old > "$ours/old.tar.gz"
            echo old.tar.gz > "$ours/$marker"
        else
            mkdir -p "$ours/usr/lib"
            echo "made before" > "$ours/usr/lib/libc.so.6"
            echo "$tool" > "$ours/$marker"
        fi
    done
}
# Every path under the world with its kind, size and link target; with -o, all but build-linux/,
# where the folders taken are.
snapshot () {
    local prune=(-false)
    [ "${1:-}" != -o ] || prune=(-path ./checkout/build-linux)
    (cd "$world" && find . \( "${prune[@]}" \) -prune -o -printf '%p %y %s %l\n' | LC_ALL=C sort)
}

# TOOL ARGUMENTS-AFTER-THE-FOLDER | MARKERS: the tool's own markers, as it leaves them.
tools=(
    "tools/linux/make_root.sh||korvel-root korvel-root-bootstrapped korvel-root-complete"
    "tools/linux/arm64_runtime.sh||korvel-arm64-runtime"
    "tools/release_dir.sh|a.tar.gz SHA256SUMS|.korvel-release"
)
# FOLDER, as named from the checkout | WHAT IT IS | EXPECTED [| TOOL:EXPECTED, where that differs]
folders=(
    ".|the checkout, named .|refused"
    "$checkout|the checkout|refused"
    "src|a folder of the checkout|refused"
    "$world/mine|a folder of one's own|refused"
    "build-linux/link|a link to a folder of one's own|refused"
    "build-linux/link/|a link to a folder of one's own, named with a /|refused"
    "build-linux/link-to-empty|a link to an empty folder of one's own|refused"
    "build-linux/empty|an empty folder|taken"
    "build-linux/new/root|a missing folder|taken"
    "build-linux/beside|a missing folder, beside one of one's own named as arm64_runtime.sh's scratch folder|taken|arm64_runtime.sh:refused"
)
for entry in "${tools[@]}"; do
    IFS='|' read -r tool arguments markers <<< "$entry"
    read -ra arguments <<< "$arguments"
    read -ra markers <<< "$markers"
    cases=("${folders[@]}")
    for i in "${!markers[@]}"; do cases+=("build-linux/ours-$((i + 1))|a folder holding ${markers[i]}|taken"); done
    for case in "${cases[@]}"; do
        IFS='|' read -r folder what expected differs <<< "$case"
        [[ $differs != "${tool##*/}":* ]] || expected=${differs#*:}
        make_world "$tool" "${markers[@]}"
        before=$(snapshot) before_outside=$(snapshot -o)
        status=0
        (cd "$checkout" && "$checkout/$tool" "$folder" "${arguments[@]}") > /dev/null 2> "$tmp/err" || status=$?
        name="${tool##*/}, $what ($folder)"
        if [ "$expected" = refused ]; then
            if [ "$(snapshot)" != "$before" ]; then
                fail "$name: changed what it should have refused: $(diff <(echo "$before") <(snapshot) | head -n 6 | tr '\n' ' ')"
            elif [ "$status" != 2 ] || [ "$(wc -l < "$tmp/err")" != 1 ]; then
                fail "$name: exit $status, not 2 with one line of why: $(head -c 300 "$tmp/err" | tr '\n' ' ')"
            else
                echo "$name: $(cat "$tmp/err")"
            fi
        elif [ "$status" = 2 ]; then
            fail "$name: refused: $(cat "$tmp/err")"
        elif [ "$(snapshot -o)" != "$before_outside" ]; then
            fail "$name: changed what lies outside it: $(diff <(echo "$before_outside") <(snapshot -o) | head -n 6 | tr '\n' ' ')"
        else
            echo "$name: taken$([ ! -s "$tmp/err" ] || echo " (then: $(tail -n 1 "$tmp/err"))")"
        fi
    done
done
exit $failed
