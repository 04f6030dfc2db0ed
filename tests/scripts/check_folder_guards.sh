#!/usr/bin/env bash
# The build helpers that empty the folder they are given (packaging/linux/make_root.sh,
# packaging/linux/arm64_runtime.sh, packaging/release/release_dir.sh, packaging/sysroot/build_sysroot.sh), each on
# folders of every kind, in a copy of the checkout: the checkout itself, a folder of it, folders
# of one's own and symbolic links to them are refused (exit 2, one line) and left as they were; a
# missing folder, an empty one and one the tool made before are taken. debootstrap, apt-get,
# bwrap and cmake are stand-ins that fail, so that nothing is fetched, built or made root.
# Then packaging/linux/install_bundle.sh (scripts/run's install for this user) in homes of every kind.
#   check_folder_guards.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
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
    mkdir -p "$checkout/.git" "$checkout/src" "$checkout/scripts/lib" "$checkout/packaging/linux" "$checkout/packaging/release" \
             "$checkout/packaging/sysroot" "$checkout/build-linux/empty" "$world/mine/sub" "$world/mine-empty"
    echo "ref: refs/heads/main" > "$checkout/.git/HEAD"
    echo "int main () {}" > "$checkout/src/Main.cpp"
    cp "$root/scripts/lib/on_error.sh" "$root/scripts/lib/own_folder.sh" "$checkout/scripts/lib/"
    cp "$root/packaging/release/release_dir.sh" "$checkout/packaging/release/"
    cp "$root/packaging/linux/make_root.sh" "$root/packaging/linux/arm64_runtime.sh" "$root/packaging/linux/in_root.sh" "$checkout/packaging/linux/"
    cp "$root/packaging/sysroot/debian_mirror.sh" "$root/packaging/sysroot/build_sysroot.sh" "$checkout/packaging/sysroot/"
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
    "packaging/linux/make_root.sh||korvel-root korvel-root-bootstrapped korvel-root-complete"
    "packaging/linux/arm64_runtime.sh||korvel-arm64-runtime"
    "packaging/release/release_dir.sh|a.tar.gz SHA256SUMS|.korvel-release"
    "packaging/sysroot/build_sysroot.sh||korvel-sysroot"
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

# packaging/linux/install_bundle.sh, as scripts/run runs it (both bundles and the CLAP, a single
# file, at once), into a home of each kind below: where it is taken, the build's files are in
# place, byte for byte, and nothing else in the world has changed (a preset a host saved in the
# bundle stays); where it is refused, nothing has changed at all, the VST3 included when only the
# LV2 or the CLAP is in the way.
made="$tmp/made"
mkdir -p "$made/VST3/KORVEL V2.vst3/Contents/x86_64-linux" "$made/VST3/KORVEL V2.vst3/Contents/Resources" "$made/LV2/KORVEL V2.lv2" "$made/CLAP"
echo "new vst3" > "$made/VST3/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so"
echo "new info" > "$made/VST3/KORVEL V2.vst3/Contents/Resources/moduleinfo.json"
echo "new lv2" > "$made/LV2/KORVEL V2.lv2/KORVEL V2.so"
echo "new manifest" > "$made/LV2/KORVEL V2.lv2/manifest.ttl"
echo "new clap" > "$made/CLAP/KORVEL V2.clap"
home="$world/home of Zoë"
vst3="$home/.vst3/KORVEL V2.vst3" lv2="$home/.lv2/KORVEL V2.lv2" clap="$home/.clap/KORVEL V2.clap"
# HOME KIND: what is there before, beside a folder of one's own (with a file) and an empty one.
make_home () {
    rm -rf "$world"
    mkdir -p "$home" "$world/mine" "$world/mine-empty"
    echo "my notes" > "$world/mine/notes.txt"
    case $1 in
        none) ;;
        empty) mkdir -p "$vst3" "$lv2" ;;
        presets | lv2-link)
            if [ "$1" = lv2-link ]; then mkdir -p "$world/disk/lv2"; ln -s "$world/disk/lv2" "$home/.lv2"; fi
            mkdir -p "$home/.vst3" "$home/.lv2" "$home/.clap"
            cp -R "$made/VST3/KORVEL V2.vst3" "$home/.vst3/"
            cp -R "$made/LV2/KORVEL V2.lv2" "$home/.lv2/"
            echo "old lv2" > "$lv2/KORVEL V2.so"
            echo "old clap" > "$clap"
            mkdir -p "$lv2/presets"
            echo "a host's preset" > "$lv2/Warm.ttl"
            echo "another" > "$lv2/presets/Bright.ttl" ;;
        link) mkdir -p "$home/.lv2"; ln -s "$world/mine" "$lv2" ;;
        link-to-empty) mkdir -p "$home/.lv2"; ln -s "$world/mine-empty" "$lv2" ;;
        inner-link) mkdir -p "$vst3"; ln -s "$world/mine" "$vst3/Contents" ;;
        file-link) mkdir -p "$lv2"; ln -s "$world/mine/notes.txt" "$lv2/manifest.ttl" ;;
        clap-link) mkdir -p "$home/.clap"; ln -s "$world/mine/notes.txt" "$clap" ;;
        clap-installed)
            mkdir -p "$home/.clap" "$home/.local/share/korvel-v2"
            echo "install.sh's" > "$clap"
            printf '%s\n' "$(cksum < "$clap") $clap" > "$home/.local/share/korvel-v2/installed" ;;
        installed | installing | first-release)
            mkdir -p "$lv2" "$home/.local/share/korvel-v2"
            echo "install.sh's" > "$lv2/KORVEL V2.so"
            if [ "$1" = first-release ]; then  # its list held paths alone
                printf '%s\n' "$lv2/KORVEL V2.so" "$lv2" > "$home/.local/share/korvel-v2/installed"
            else
                printf '%s\n' "$(cksum < "$lv2/KORVEL V2.so") $lv2/KORVEL V2.so" "- - $lv2" > "$home/.local/share/korvel-v2/$1"
            fi ;;
    esac
}
# Every path under the world, but for those the build makes and the two folders they go in.
home_snapshot () {
    local into bundle rel
    {
        for bundle in "$made/VST3/KORVEL V2.vst3" "$made/LV2/KORVEL V2.lv2" "$made/CLAP/KORVEL V2.clap"; do
            case $bundle in *.vst3) into=$home/.vst3 ;; *.lv2) into=$home/.lv2 ;; *) into=$home/.clap ;; esac
            echo ".${into#"$world"}"
            [ -e "$into" ] || continue
            into=$(realpath "$into")
            (cd "$(dirname "$bundle")" && find "${bundle##*/}") | while IFS= read -r rel; do
                echo ".${into#"$(realpath "$world")"}/$rel"
            done
        done
    } > "$tmp/built-paths"
    (cd "$world" && find . -printf '%p\t%y %s %l\n') | awk -F '\t' 'NR == FNR { built[$0] = 1; next } !($1 in built)' "$tmp/built-paths" - |
        LC_ALL=C sort
}
# KIND | WHAT IS THERE | EXPECTED [| WHAT THE REFUSAL MUST NAME]
homes=(
    "none|nothing installed yet|taken"
    "empty|empty bundle folders|taken"
    "presets|an earlier build, with presets a host saved in the LV2 bundle|taken"
    "lv2-link|the same, with ~/.lv2 a link to a folder on another disk|taken"
    "link|the LV2 bundle a link to a folder of one's own|refused"
    "link-to-empty|the LV2 bundle a link to an empty folder of one's own|refused"
    "inner-link|a folder in the VST3 bundle a link to a folder of one's own|refused"
    "file-link|a file the build makes, in the LV2 bundle, a link to a file of one's own|refused"
    "clap-link|the CLAP a link to a file of one's own|refused"
    "clap-installed|the CLAP installed by install.sh|refused|./install.sh --uninstall"
    "installed|the LV2 bundle installed by install.sh|refused|./install.sh --uninstall"
    "installing|the LV2 bundle, from an install.sh stopped half-way|refused|./install.sh --uninstall"
    "first-release|the LV2 bundle installed by the first release's install.sh|refused|./install.sh --uninstall"
)
for case in "${homes[@]}"; do
    IFS='|' read -r kind what expected names <<< "$case"
    make_home "$kind"
    before=$(home_snapshot) before_all=$(snapshot)
    status=0
    HOME=$home "$root/packaging/linux/install_bundle.sh" "$made/VST3/KORVEL V2.vst3" "$home/.vst3" "$made/LV2/KORVEL V2.lv2" "$home/.lv2" \
        "$made/CLAP/KORVEL V2.clap" "$home/.clap" > /dev/null 2> "$tmp/err" || status=$?
    name="install_bundle.sh, $what"
    if [ "$expected" = refused ]; then
        if [ "$(snapshot)" != "$before_all" ]; then
            fail "$name: changed what it should have refused: $(diff <(echo "$before_all") <(snapshot) | head -n 6 | tr '\n' ' ')"
        elif [ "$status" != 2 ] || [ "$(wc -l < "$tmp/err")" != 1 ] || ! grep -qF -- "$names" "$tmp/err"; then
            fail "$name: exit $status, not 2 with one line of why${names:+ naming $names}: $(head -c 300 "$tmp/err" | tr '\n' ' ')"
        else
            echo "$name: $(cat "$tmp/err")"
        fi
    elif [ "$status" != 0 ]; then
        fail "$name: exit $status: $(head -c 300 "$tmp/err" | tr '\n' ' ')"
    elif [ "$(home_snapshot)" != "$before" ]; then
        fail "$name: changed what the build does not make: $(diff <(echo "$before") <(home_snapshot) | head -n 6 | tr '\n' ' ')"
    elif ! diff -r "$made/VST3/KORVEL V2.vst3" "$vst3" > /dev/null || ! diff -r -x Warm.ttl -x presets "$made/LV2/KORVEL V2.lv2" "$lv2" > /dev/null ||
         ! cmp -s "$made/CLAP/KORVEL V2.clap" "$clap"; then
        fail "$name: the build's files are not all in place: $(diff -r "$made/LV2/KORVEL V2.lv2" "$lv2" | head -n 3 | tr '\n' ' ')"
    else
        echo "$name: taken"
    fi
done
exit $failed
