#!/usr/bin/env bash
# The portable build's install.sh, on a stand-in for an unpacked tarball (small files in place of
# the binaries, one of them named with spaces and accents), in a home folder whose name has a
# space and accents: it installs for the user, reinstalls over its own install, refuses to
# replace what it did not install, and an uninstall removes exactly what it installed, leaving
# everything else in those folders as it was: presets kept in its bundles, files the user changed
# (a reinstall puts its version beside one as NAME.new), folders reached through a symbolic link,
# what an edited list names. An install stopped half-way, a file copied in part among it, is
# finished or removed by the next run, and a home whose name holds a line break is refused.
#   check_install_script.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail () { echo "FAIL: $*"; failed=1; }

unpacked="$tmp/korvel-v2-linux x86_64"
unpack () {
    rm -rf "$unpacked"
    mkdir -p "$unpacked/KORVEL V2.vst3/Contents/x86_64-linux" "$unpacked/KORVEL V2.lv2/presets"
    echo vst3 > "$unpacked/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so"
    echo lv2 > "$unpacked/KORVEL V2.lv2/korvel-v2.so"
    echo ttl > "$unpacked/KORVEL V2.lv2/manifest.ttl"
    echo preset > "$unpacked/KORVEL V2.lv2/presets/Crème brûlée – warm.ttl"
    echo clap > "$unpacked/KORVEL V2.clap"
    for program in korvel-v2 korvel-render korvel-state; do printf '#!/bin/sh\n' > "$unpacked/$program"; done
    chmod +x "$unpacked"/korvel-*
    cp "$root/packaging/linux/install.sh" "$unpacked/"
}
installed=(".vst3/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so" ".lv2/KORVEL V2.lv2/korvel-v2.so" ".lv2/KORVEL V2.lv2/manifest.ttl"
           ".lv2/KORVEL V2.lv2/presets/Crème brûlée – warm.ttl" ".clap/KORVEL V2.clap"
           .local/bin/korvel-v2 .local/bin/korvel-render .local/bin/korvel-state)
# The tarball's file that goes to PATH (one of those above).
tarball_file () { case $1 in .local/bin/*) echo "$unpacked/${1#.local/bin/}" ;; *) echo "$unpacked/${1#*/}" ;; esac; }

home="$tmp/home of José"
# The tarball as unpacked, and what the user had before: other plug-ins and programs in the same
# folders. Afresh for each case, so that one that removed too much cannot spoil the next.
afresh () {
    unpack
    rm -rf "$home"
    mkdir -p "$home/.vst3/Other.vst3" "$home/.lv2/other.lv2" "$home/.clap" "$home/.local/bin" "$home/.local/share/other"
    echo theirs > "$home/.vst3/Other.vst3/other.so"
    echo theirs > "$home/.clap/Other.clap"
    echo theirs > "$home/.lv2/other.lv2/manifest.ttl"
    echo theirs > "$home/.local/bin/their-tool"
}
snapshot () { (cd "$1" && find . -printf '%p %y %s\n' | LC_ALL=C sort); }
differs () { diff <(echo "$1") <(snapshot "$2") | head -n 10 | tr '\n' ' '; }
afresh
before=$(snapshot "$home")

# From the unpacked folder, as the README has it.
run () { (cd "$unpacked" && HOME="$home" PATH="${run_path:-/usr/bin:/bin}" ./install.sh "$@"); }

run > "$tmp/out" || fail "install: exit $?: $(cat "$tmp/out")"
for path in "${installed[@]}"; do
    [ -f "$home/$path" ] || fail "install: $path is missing"
done
[ -x "$home/.local/bin/korvel-render" ] || fail "install: korvel-render is not executable"
grep -q "not on your PATH" "$tmp/out" || fail "install: no word that ~/.local/bin is not on PATH"

# Again, over its own install, with a file the new version no longer has: gone afterwards.
echo old > "$home/.lv2/KORVEL V2.lv2/old.ttl"
echo "$(cksum < "$home/.lv2/KORVEL V2.lv2/old.ttl") $home/.lv2/KORVEL V2.lv2/old.ttl" >> "$home/.local/share/korvel-v2/installed"
run > /dev/null || fail "reinstall over its own install: exit $?"
[ ! -e "$home/.lv2/KORVEL V2.lv2/old.ttl" ] || fail "reinstall: a file of the earlier install was left"

# A bundle or CLAP it did not put there (here, a file of the user's in a bundle, and a CLAP of
# the user's) is never replaced.
run --uninstall > /dev/null || fail "uninstall: exit $?"
for mine in ".vst3/KORVEL V2.vst3/mine" ".clap/KORVEL V2.clap"; do
    top=${mine%/mine}
    mkdir -p "$(dirname "$home/$mine")"
    echo "a copy the user made" > "$home/$mine"
    status=0
    run > /dev/null 2> "$tmp/err" || status=$?
    [ "$status" = 1 ] && grep -q "$top is there already and was not installed by this script" "$tmp/err" ||
        fail "install over a foreign $top: exit $status: $(cat "$tmp/err")"
    [ "$(cat "$home/$mine")" = "a copy the user made" ] || fail "install over a foreign $top changed it"
    [ ! -e "$home/.lv2/KORVEL V2.lv2" ] || fail "a refused install still installed the LV2"
    rm -r "${home:?}/$top"
done

# Install, then uninstall: the home folder as it was, to the last folder.
run > /dev/null || fail "install after the refusal: exit $?"
echo "user's own preset" > "$home/.lv2/KORVEL V2.lv2/my-preset.ttl"
run --uninstall > /dev/null || fail "uninstall: exit $?"
[ "$(cat "$home/.lv2/KORVEL V2.lv2/my-preset.ttl" 2> /dev/null)" = "user's own preset" ] || fail "uninstall removed a file it did not install"
rm -r "$home/.lv2/KORVEL V2.lv2"
[ "$(snapshot "$home")" = "$before" ] || fail "after uninstall the home differs: $(differs "$before" "$home")"

status=0
run --uninstall > /dev/null 2> "$tmp/err" || status=$?
[ "$status" = 1 ] && grep -q "nothing of KORVEL V2" "$tmp/err" || fail "a second uninstall: exit $status: $(cat "$tmp/err")"
status=0
run --frobnicate > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "an unknown option: exit $status, not 2"

# A preset the user keeps in the bundle outlives a reinstall and the uninstall after it (the
# reinstall must not count it among the files it installed).
for preset in ".lv2/KORVEL V2.lv2/my-preset.ttl" ".lv2/KORVEL V2.lv2/presets/Mine – José.ttl"; do
    afresh
    run > /dev/null || fail "$preset: install: exit $?"
    echo "user's own preset" > "$home/$preset"
    run > /dev/null || fail "$preset: reinstall: exit $?"
    run --uninstall > /dev/null || fail "$preset: uninstall: exit $?"
    if [ "$(cat "$home/$preset" 2> /dev/null)" != "user's own preset" ]; then
        fail "$preset: gone after a reinstall and an uninstall"
    else
        echo "$preset: kept through a reinstall and an uninstall"
    fi
done

# A bundle, a folder in one, or the CLAP replaced by a symbolic link to one of the user's own
# (here a copy of what was installed, and in a folder one more file): neither an uninstall nor a
# reinstall removes or writes anything through it; both stop with a word about the link.
for link in ".lv2/KORVEL V2.lv2" ".vst3/KORVEL V2.vst3/Contents" ".clap/KORVEL V2.clap"; do
    for action in --uninstall reinstall; do
        afresh
        run > /dev/null || fail "$link, $action: install: exit $?"
        own="$tmp/own folder" mine="$tmp/own folder/${link##*/}"
        rm -rf "$own"
        mkdir "$own"
        cp -R "$home/$link" "$mine"
        [ ! -d "$mine" ] || echo mine > "$mine/mine.txt"
        rm -r "${home:?}/$link"
        ln -s "$mine" "$home/$link"
        own_before=$(snapshot "$own")
        status=0
        if [ $action = reinstall ]; then run > /dev/null 2> "$tmp/err" || status=$?; else run --uninstall > /dev/null 2> "$tmp/err" || status=$?; fi
        if [ "$(snapshot "$own")" != "$own_before" ]; then
            fail "$link as a link, $action: what it leads to changed: $(differs "$own_before" "$own")"
        elif [ "$status" != 1 ] || ! grep -q "symbolic link" "$tmp/err"; then
            fail "$link as a link, $action: exit $status, not 1 with a word about the link: $(cat "$tmp/err")"
        else
            echo "$link as a link, $action: $(cat "$tmp/err")"
        fi
    done
done

# An install stopped half-way, by a cp that refuses the LV2's files or by one that runs out of
# space part-way through the LV2's korvel-v2.so (the VST3 is there already either way): the next
# install finishes it, every file as the tarball has it, or an uninstall removes what was copied,
# the half copy too.
mkdir -p "$tmp/cp-refuses" "$tmp/cp-runs-out"
cat > "$tmp/cp-refuses/cp" << 'EOF'
#!/bin/sh
case "$*" in *"KORVEL V2.lv2"*) echo "cp: no space left on device" >&2; exit 1 ;; esac
exec /bin/cp "$@"
EOF
# Where it writes the LV2's korvel-v2.so (alone, or with its bundle), only its first 2 bytes.
cat > "$tmp/cp-runs-out/cp" << 'EOF'
#!/bin/sh
for to; do :; done
/bin/cp "$@" || exit
for half in "$to" "$to/KORVEL V2.lv2/korvel-v2.so"; do
    case $half in */"KORVEL V2.lv2/korvel-v2.so")
        [ -f "$half" ] || continue
        truncate -s 2 "$half"
        echo "cp: error writing '$half': No space left on device" >&2
        exit 1 ;;
    esac
done
EOF
chmod +x "$tmp/cp-refuses/cp" "$tmp/cp-runs-out/cp"
# CP | WHAT IT LEAVES
stops=("refuses|.vst3/KORVEL V2.vst3/Contents/x86_64-linux/KORVEL V2.so" "runs-out|.lv2/KORVEL V2.lv2/korvel-v2.so")
for stop in "${stops[@]}"; do
    IFS='|' read -r cp left <<< "$stop"
    for next in install --uninstall; do
        name="half-way (cp $cp), then $next"
        afresh
        status=0
        run_path="$tmp/cp-$cp:/usr/bin:/bin" run > /dev/null 2>&1 || status=$?
        [ "$status" != 0 ] && [ -f "$home/$left" ] || { fail "$name: the failing copy did not stop half-way (exit $status)"; continue; }
        status=0
        if [ $next = install ]; then run > /dev/null 2> "$tmp/err" || status=$?; else run --uninstall > /dev/null 2> "$tmp/err" || status=$?; fi
        if [ "$status" != 0 ]; then
            fail "$name: exit $status: $(cat "$tmp/err")"
        elif [ $next = install ]; then
            wrong=$(for path in "${installed[@]}"; do cmp -s "$home/$path" "$(tarball_file "$path")" || echo "$path"; done)
            [ -z "$wrong" ] && echo "$name: all installed" || fail "$name: not as the tarball has them: $wrong"
        elif [ "$(snapshot "$home")" = "$before" ]; then
            echo "$name: nothing left"
        else
            fail "$name: the home differs: $(differs "$before" "$home")"
        fi
    done
done

# A list edited to name files of others, in the home, outside it or relative to where it runs
# (the tarball's own korvel-v2): an uninstall leaves each with a word, and removes the rest.
afresh
echo "not in the home" > "$tmp/outside"
run > /dev/null || fail "edited list: install: exit $?"
edits=("$home/.local/bin/their-tool" "$home/.lv2/other.lv2/manifest.ttl" "$home/.lv2/KORVEL V2.lv2/../other.lv2"
       "$home/.vst3/KORVEL V2.vst3/../Other.vst3/other.so" "$home/.clap/Other.clap" "$home/.clap/KORVEL V2.clap/../Other.clap"
       "$tmp/outside" korvel-v2 "$home/.local/bin")
printf '%s\n' "${edits[@]}" >> "$home/.local/share/korvel-v2/installed"
status=0
run --uninstall > /dev/null 2> "$tmp/err" || status=$?
left=$(grep -c . "$tmp/err" || true)
if [ "$status" != 0 ]; then
    fail "edited list: uninstall: exit $status: $(cat "$tmp/err")"
elif [ "$(snapshot "$home")" != "$before" ] || [ ! -f "$tmp/outside" ] || [ ! -f "$unpacked/korvel-v2" ]; then
    fail "edited list: uninstall removed what the list should not have named: $(differs "$before" "$home") $(ls "$tmp/outside" "$unpacked/korvel-v2" 2>&1 | tr '\n' ' ')"
elif [ "$left" != ${#edits[@]} ]; then
    fail "edited list: $left lines of warning for ${#edits[@]} entries not its own: $(cat "$tmp/err")"
else
    echo "edited list: ${#edits[@]} entries left alone, e.g. $(head -n 1 "$tmp/err")"
fi

# A file it installed that the user changed, in a bundle, the CLAP or a program: a reinstall keeps
# it byte for byte, puts the tarball's version beside it as NAME.new and says so in one line; the
# next reinstall (of a newer tarball again) replaces that .new, its own; an uninstall removes the
# .new and keeps the file, with a word.
for changed in ".lv2/KORVEL V2.lv2/manifest.ttl" ".clap/KORVEL V2.clap" .local/bin/korvel-render; do
    afresh
    run > /dev/null || fail "$changed changed: install: exit $?"
    printf "the user's edit,\n\tno line break at the end" > "$home/$changed"
    cp "$home/$changed" "$tmp/edit"
    for version in 2 3; do
        echo "version $version" > "$(tarball_file "$changed")"
        status=0
        run > /dev/null 2> "$tmp/err" || status=$?
        if [ "$status" != 0 ]; then
            fail "$changed changed, reinstall of version $version: exit $status: $(cat "$tmp/err")"
        elif ! cmp -s "$home/$changed" "$tmp/edit"; then
            fail "$changed changed, reinstall of version $version: the user's file is not as they left it"
        elif ! cmp -s "$home/$changed.new" "$(tarball_file "$changed")"; then
            fail "$changed changed, reinstall of version $version: $changed.new is not the tarball's: $(head -c 100 "$home/$changed.new" 2>&1)"
        elif [ "$(wc -l < "$tmp/err")" != 1 ] || ! grep -qF "kept it, and put this version beside it as $home/$changed.new" "$tmp/err"; then
            fail "$changed changed, reinstall of version $version: not one line naming the .new: $(cat "$tmp/err")"
        else
            echo "$changed changed, reinstall of version $version: $(cat "$tmp/err")"
        fi
    done
    status=0
    run --uninstall > /dev/null 2> "$tmp/err" || status=$?
    if [ "$status" != 0 ] || ! cmp -s "$home/$changed" "$tmp/edit"; then
        fail "$changed changed, uninstall: exit $status, the user's file not as they left it: $(cat "$tmp/err")"
    elif ! grep -qF "$home/$changed has changed" "$tmp/err"; then
        fail "$changed changed, uninstall: no word about the file it kept: $(cat "$tmp/err")"
    else
        rm "$home/$changed"
        rmdir "$home/.lv2/KORVEL V2.lv2" 2> /dev/null || true
        [ "$(snapshot "$home")" = "$before" ] && echo "$changed changed, uninstall: kept it, removed the rest" ||
            fail "$changed changed, uninstall: the home differs, but for that file: $(differs "$before" "$home")"
    fi
done

# The user takes the .new in place of the file they changed: the file is its own again (no .new
# and no word at the next reinstall, removed by the uninstall).
afresh
run > /dev/null || fail "the .new taken: install: exit $?"
manifest="$home/.lv2/KORVEL V2.lv2/manifest.ttl"
echo "the user's edit" > "$manifest"
run > /dev/null 2>&1 || fail "the .new taken: reinstall: exit $?"
status=0
mv "$manifest.new" "$manifest" 2> "$tmp/err" || status=$?
[ "$status" != 0 ] || run > /dev/null 2> "$tmp/err" || status=$?
[ "$status" != 0 ] || run --uninstall > /dev/null 2>> "$tmp/err" || status=$?
if [ "$status" != 0 ] || [ -s "$tmp/err" ] || [ "$(snapshot "$home")" != "$before" ]; then
    fail "the .new taken, reinstall and uninstall: exit $status, $(cat "$tmp/err") $(differs "$before" "$home")"
else
    echo "the .new taken: its own again"
fi

# A user's file in the way of what a list names: one the user changed after the install, one an
# edited list names with a checksum of its own, and the first release's list, which named every
# file it found in the bundles (a preset a user kept there among them) by its path alone. An
# uninstall, and a reinstall, leave each with a word; what the tarball installs still goes.
for kind in changed edited first-release; do
    for action in --uninstall reinstall; do
        afresh
        run > /dev/null || fail "$kind, $action: install: exit $?"
        mine="$home/.lv2/KORVEL V2.lv2/presets/Mine – José.ttl" changed="$home/.lv2/KORVEL V2.lv2/manifest.ttl"
        echo "user's own preset" > "$mine"
        listed="$home/.local/share/korvel-v2/installed"
        case $kind in
            changed) echo "the user's edit" > "$changed" && cp "$changed" "$tmp/edit" ;;
            edited) echo "1 18 $mine" >> "$listed" ;;
            first-release) sed -i 's/^[^ ]* [^ ]* //' "$listed" && echo "$mine" >> "$listed" ;;
        esac
        status=0
        if [ "$action" = reinstall ]; then run > /dev/null 2> "$tmp/err" || status=$?; else run --uninstall > /dev/null 2> "$tmp/err" || status=$?; fi
        if [ "$status" != 0 ]; then
            fail "$kind, $action: exit $status: $(cat "$tmp/err")"
        elif [ "$(cat "$mine" 2> /dev/null)" != "user's own preset" ]; then
            fail "$kind, $action: the user's file is gone"
        elif [ "$kind" = changed ] && ! cmp -s "$changed" "$tmp/edit"; then
            fail "$kind, $action: the file the user changed is not as they left it"
        elif [ "$action" = --uninstall ] && [ -e "$home/.lv2/KORVEL V2.lv2/korvel-v2.so" ]; then
            fail "$kind, $action: left what it installed"
        else
            echo "$kind, $action: kept, $(head -n 1 "$tmp/err")"
        fi
    done
done

# The folder of its lists a link to a folder of one's own, holding files named as its lists:
# neither an install nor an uninstall writes or removes anything there.
for action in install --uninstall; do
    afresh
    mkdir -p "$tmp/own lists"
    echo mine > "$tmp/own lists/installed"
    echo mine > "$tmp/own lists/installing.new"
    ln -s "$tmp/own lists" "$home/.local/share/korvel-v2"
    status=0
    if [ "$action" = install ]; then run > /dev/null 2> "$tmp/err" || status=$?; else run --uninstall > /dev/null 2> "$tmp/err" || status=$?; fi
    if [ "$status" != 1 ] || [ "$(cat "$tmp/own lists/installed" "$tmp/own lists/installing.new")" != "$(printf 'mine\nmine')" ] \
        || [ "$(ls "$tmp/own lists")" != "$(printf 'installed\ninstalling.new')" ] || [ -e "$home/.lv2/KORVEL V2.lv2" ]; then
        fail "lists' folder a link, $action: exit $status, $(ls "$tmp/own lists" | tr '\n' ' ')$(cat "$tmp/err")"
    else
        echo "lists' folder a link, $action: $(cat "$tmp/err")"
    fi
    rm -rf "$tmp/own lists"
done

# A home whose name holds a line break, which a list of one path a line would split in two (the
# first half here a file of someone else's): refused before anything is written.
afresh
mkdir -p "$tmp/nl"
echo "someone's file" > "$tmp/nl/victim"
for action in install --uninstall; do
    status=0
    if [ $action = install ]; then
        home="$tmp/nl/victim"$'\n'"$tmp/nl/home" run > /dev/null 2> "$tmp/err" || status=$?
    else
        home="$tmp/nl/victim"$'\n'"$tmp/nl/home" run --uninstall > /dev/null 2> "$tmp/err" || status=$?
    fi
    if [ "$(cat "$tmp/nl/victim" 2> /dev/null)" != "someone's file" ]; then
        fail "a home with a line break, $action: removed a file outside it"
    elif [ "$status" != 1 ] || [ "$(wc -l < "$tmp/err")" != 1 ] || [ "$(ls "$tmp/nl")" != victim ]; then
        fail "a home with a line break, $action: exit $status, not 1 with one line, having written nothing: $(cat "$tmp/err"; ls "$tmp/nl")"
    else
        echo "a home with a line break, $action: $(cat "$tmp/err")"
    fi
done

[ "$failed" = 0 ] && echo "install.sh: install, reinstall, refusal and uninstall as expected"
exit "$failed"
