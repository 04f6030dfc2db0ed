#!/usr/bin/env bash
# Where scripts/release writes: a new or empty folder, or one holding an earlier release of ours,
# which is replaced. Any other folder is refused (exit 2, one line) and left as it was, byte for
# byte. First packaging/release/release_dir.sh itself; then scripts/release in a small committed copy of the
# checkout whose build stops at once (its cmake only notes it was reached), so that OUT_DIR is
# seen taken from where the command runs.
#   check_release_dir.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail () { echo "FAIL: $*"; failed=1; }

# Every path under DIR with its kind, size, mode and bytes (git may rewrite its own index).
snapshot () {
    (cd "$1" && find . ! -path ./.git/index -printf '%p %y %s %m\n' | LC_ALL=C sort &&
                find . -type f ! -path ./.git/index -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
# NAME DIR WHERE COMMAND...: COMMAND, run in WHERE, exits 2 with one line on why, and DIR is
# left as it was.
refused () {
    local name=$1 dir=$2 where=$3 before status=0 problems=()
    shift 3
    before=$(snapshot "$dir")
    (cd "$where" && "$@") > /dev/null 2> "$tmp/err" || status=$?
    [ "$status" = 2 ] && [ "$(wc -l < "$tmp/err")" = 1 ] && grep -q '^release: ' "$tmp/err" ||
        problems+=("exit $status, not 2 with one line of why: $(head -c 400 "$tmp/err" | tr '\n' ' ')")
    [ "$(snapshot "$dir" 2>&1)" = "$before" ] || problems+=("$dir was changed")
    if [ ${#problems[@]} -eq 0 ]; then
        echo "$name: $(cat "$tmp/err")"
    else
        fail "$name: ${problems[*]}"
    fi
}
# DIR FILE...: DIR's marker lists exactly FILE..., and DIR holds nothing else but some of them.
holds () {
    local dir=$1 extra
    shift
    [ "$(cat "$dir/.korvel-release" 2> /dev/null)" = "$(printf '%s\n' "$@")" ] ||
        { echo "its marker lists: $(cat "$dir/.korvel-release" 2>&1)"; return 1; }
    extra=$(cd "$dir" && ls -A | grep -vxF -f <(printf '%s\n' .korvel-release "$@") || true)
    [ -z "$extra" ] || { echo "it also holds $extra"; return 1; }
}

# packaging/release/release_dir.sh on folders of each kind.
prepare="$root/packaging/release/release_dir.sh"
d="$tmp/direct"
mkdir -p "$d/others/sub" "$d/hidden" "$d/release-and-more" "$d/escape/release" "$d/listed-folder/a.zip" "$d/empty" "$d/earlier"
echo notes > "$d/others/notes.txt"; echo deeper > "$d/others/sub/file"
echo secret > "$d/hidden/.profile"
printf 'a.tar.gz\nSHA256SUMS\n' > "$d/release-and-more/.korvel-release"
echo tar > "$d/release-and-more/a.tar.gz"; echo notes > "$d/release-and-more/notes.txt"
printf '../victim\n' > "$d/escape/release/.korvel-release"; echo victim > "$d/escape/victim"
printf 'a.zip\n' > "$d/listed-folder/.korvel-release"; echo inside > "$d/listed-folder/a.zip/member"
echo "a file" > "$d/file"
refused "a folder of other files" "$d/others" "$tmp" "$prepare" "$d/others" a.tar.gz
refused "a folder holding one hidden file" "$d/hidden" "$tmp" "$prepare" "$d/hidden" a.tar.gz
refused "an earlier release with a file of someone else's" "$d/release-and-more" "$tmp" "$prepare" "$d/release-and-more" a.tar.gz
refused "a marker naming a file outside" "$d/escape" "$tmp" "$prepare" "$d/escape/release" a.tar.gz
refused "a marker naming a folder" "$d/listed-folder" "$tmp" "$prepare" "$d/listed-folder" a.tar.gz
refused "a file, not a folder" "$d" "$tmp" "$prepare" "$d/file" a.tar.gz

# Accepted: a new folder, an empty one, and an earlier release (here one stopped half-way,
# SHA256SUMS never written), whose files go.
printf 'old.tar.gz\nold.deb\nSHA256SUMS\n' > "$d/earlier/.korvel-release"
echo old > "$d/earlier/old.tar.gz"; echo old > "$d/earlier/old.deb"
for dir in "$d/new/nested" "$d/empty" "$d/earlier"; do
    if ! "$prepare" "$dir" b.tar.gz SHA256SUMS; then
        fail "${dir#"$d"/}: refused"
    elif why=$(holds "$dir" b.tar.gz SHA256SUMS); then
        echo "${dir#"$d"/}: ready"
    else
        fail "${dir#"$d"/}: $why"
    fi
done

# scripts/release itself, in a copy of the checkout with a stand-in for the build.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\ntouch "%s/cmake-reached"\nexit 3\n' "$tmp" > "$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
export PATH="$tmp/bin:$PATH"
checkout="$tmp/checkout"
make_checkout () {  # afresh, each time: a release that deleted it must not spoil the next case
    rm -rf "$checkout"
    mkdir -p "$checkout/scripts/lib" "$checkout/tools" "$checkout/packaging/release"
    cp "$root/scripts/release" "$checkout/scripts/"
    cp "$root"/scripts/lib/*.sh "$checkout/scripts/lib/"
    cp "$root"/tools/*.sh "$checkout/tools/"
    cp "$root"/packaging/release/*.sh "$checkout/packaging/release/"
    printf 'project (korvel-v2 VERSION 9.8.7 LANGUAGES C CXX)\n' > "$checkout/CMakeLists.txt"
    printf '#!/bin/sh\n' > "$checkout/scripts/setup"
    chmod +x "$checkout/scripts/setup"
    git -C "$checkout" init -q
    git -C "$checkout" add .
    git -C "$checkout" -c user.name=test -c user.email=test@korvel.invalid -c commit.gpgsign=false commit -q -m checkout
}
caller="$tmp/caller"
mkdir -p "$caller"
echo "the caller's own work" > "$caller/work.txt"

make_checkout
refused "scripts/release . in a folder of the caller's" "$caller" "$caller" "$checkout/scripts/release" .
make_checkout
refused "scripts/release . in the checkout" "$checkout" "$checkout" scripts/release .

# A relative OUT_DIR is the caller's; the second run replaces the first run's release.
make_checkout
release_files=(korvel-v2-9.8.7.tar.gz korvel-v2_9.8.7-1_amd64.deb korvel-v2_9.8.7-1_arm64.deb korvel-v2-9.8.7-linux-x86_64.tar.gz
               korvel-v2-9.8.7-linux-aarch64.tar.gz korvel-v2-9.8.7-win64-setup.exe korvel-v2-9.8.7-win64.zip SHA256SUMS)
for run in first second; do
    rm -f "$tmp/cmake-reached"
    status=0
    (cd "$caller" && "$checkout/scripts/release" out) > /dev/null 2>&1 || status=$?
    if [ "$status" != 3 ] || [ ! -e "$tmp/cmake-reached" ]; then
        fail "scripts/release out, $run run: exit $status, before its build"
    elif [ -e "$checkout/out" ]; then
        fail "scripts/release out, $run run: wrote into the checkout's out/, not the caller's"
    elif ! why=$(holds "$caller/out" "${release_files[@]}"); then
        fail "scripts/release out, $run run: the caller's out/ is not a release's start: $why"
    elif [ ! -s "$caller/out/korvel-v2-9.8.7.tar.gz" ]; then
        fail "scripts/release out, $run run: no source tarball in the caller's out/"
    else
        echo "scripts/release out, $run run: the caller's out/ holds the release's start"
    fi
done
exit $failed
