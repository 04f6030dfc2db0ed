#!/usr/bin/env bash
# The x86_64 tarball where a musician has nothing of ours: in a bare Debian root (SUITE: bullseye
# for the oldest glibc we support, bookworm, trixie for the newest Debian) with only freetype, fontconfig and
# ALSA added, install.sh installs it for a user whose home has a space and accents, and the
# installed korvel-render renders through the installed VST3, LV2 and CLAP what the main build's
# REFERENCE_KORVEL_RENDER renders, at oversampling off and 2x. The root is made once (as root,
# with debootstrap) in build-linux/bare-SUITE and reused.
#   check_in_bare_root.sh SUITE TARBALL REFERENCE_KORVEL_RENDER
set -euo pipefail
. "$(dirname "$0")/../../../scripts/lib/on_error.sh"
checkout=$(cd "$(dirname "$0")/../../.." && pwd)
suite=$1 tarball=$(realpath "$2") reference=$(realpath "$3")
# A name of its own in the checkout's build-linux/ (SUITE is one of three), never a caller's path.
root="$checkout/build-linux/bare-$suite"
case $suite in
    bullseye | bookworm) libraries=(libfreetype6 libfontconfig1 libasound2) ;;
    trixie) libraries=(libfreetype6 libfontconfig1 libasound2t64) ;;
    *) echo "check_in_bare_root.sh: bullseye, bookworm or trixie, not $suite" >&2; exit 2 ;;
esac
in_root () { "$checkout/packaging/linux/in_root.sh" "$root" "$@"; }
if [ ! -f "$root/korvel-bare-complete" ]; then
    uri=$("$checkout/packaging/sysroot/debian_mirror.sh")
    rm -rf "$root"
    debootstrap --variant=minbase "$suite" "$root" "$uri" > "$root.log" 2>&1 \
        || { tail -n 5 "$root.log" >&2; echo "check_in_bare_root.sh: debootstrap $suite failed" >&2; exit 1; }
    { in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends "${libraries[@]}" && in_root apt-get clean; } >> "$root.log" 2>&1 \
        || { tail -n 5 "$root.log" >&2; echo "check_in_bare_root.sh: installing ${libraries[*]} failed" >&2; exit 1; }
    touch "$root/korvel-bare-complete"
fi
echo "$suite: $(cat "$root/etc/debian_version"), $(in_root ldd --version | head -n 1)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/zoë müller" "$work/audio"
sox -n -r 48000 -c 2 -b 24 "$work/audio/tone.wav" synth 0.5 sine 440 sine 3000 vol 0.6
cp "$tarball" "$work/audio/"

# In the root: the user's home and the audio folder are the only things from outside.
run_in_root () {
    bwrap --ro-bind "$root" / --dev /dev --proc /proc --tmpfs /tmp --bind "$work/home/zoë müller" "/home/zoë müller" \
          --bind "$work/audio" /audio --setenv HOME "/home/zoë müller" --setenv PATH /usr/bin:/bin --chdir /audio "$@"
}
mkdir -p "$root/home/zoë müller" "$root/audio"
run_in_root tar -xzf "/audio/$(basename "$tarball")" -C "/home/zoë müller"
run_in_root sh -c 'cd "$HOME"/korvel-v2-*-linux-x86_64 && ./install.sh' > /dev/null

failed=0
for format in "" --lv2 --clap; do
    for oversampling in off 2x; do
        options=(--gain 60 --trim -3 --oversampling "$oversampling" --format float $format)
        run_in_root "/home/zoë müller/.local/bin/korvel-render" /audio/tone.wav /audio/portable.wav "${options[@]}" > "$work/said" 2>&1 \
            || { echo "FAIL: ${options[*]}: $(cat "$work/said")"; failed=1; continue; }
        grep -o "latency [0-9]* samples" "$work/said" || true
        "$reference" "$work/audio/tone.wav" "$work/audio/main.wav" "${options[@]}" > /dev/null
        /usr/bin/python3 - "$checkout/scripts/lib" "$work/audio/portable.wav" "$work/audio/main.wav" "$suite: ${options[*]}" << 'COMPARE' || failed=1
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import wavfile
portable, main = (wavfile.read(p)[1] for p in sys.argv[2:4])
difference = float(np.max(np.abs(portable - main))) if portable.shape == main.shape else float("inf")
print(f"{'ok' if difference <= 2e-6 else 'FAIL'}: {sys.argv[4]}: largest difference from the main build {difference:.2e} (at most 2e-6)")
sys.exit(difference > 2e-6)
COMPARE
    done
done
exit "$failed"
