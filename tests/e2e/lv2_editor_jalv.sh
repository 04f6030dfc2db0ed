#!/usr/bin/env bash
# The LV2's editor in jalv, the LV2 project's own host, which drives the plug-in through its
# ports (on JACK's dummy driver, with jack_simple_client's sine at the input):
# - values the host sets at the start show on the panel exactly as the editor draws them itself;
# - a click on the power button and a drag on the gain knob reach the plug-in through the host,
#   heard on the level port it prints (--print-controls), and the LED follows the level.
#   lv2_editor_jalv.sh LV2_BUNDLE EDITOR_HOST   (run under xvfb-run)
# Exits 77 (skipped) when jalv.gtk3, jackd or jack_simple_client is missing, or jackd cannot start.
set -euo pipefail
bundle=$1 editor_host=$2
for tool in jalv.gtk3 jackd jack_simple_client jack_connect; do
    command -v "$tool" > /dev/null || { echo "no $tool here"; exit 77; }
done
# jalv, built without the sanitizers, hangs with a sanitizer build of the plug-in (and the
# sanitizer's runtime) loaded into it; the sanitizer suite runs the editor in its own host
# (Lv2ClickLeavesTheHostsKeyboard). grep reads all of ldd's lines: with -q it may stop at the
# first and ldd die of SIGPIPE, which pipefail takes for no match (21 times in 300 here).
if ldd "$bundle/korvel-v2.so" | grep libasan > /dev/null; then
    echo "skipped: jalv cannot run a sanitizer build of the plug-in"
    exit 77
fi
work=$(mktemp -d)
export HOME="$work/home" JACK_DEFAULT_SERVER="korvel-jalv-$$" JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
mkdir -p "$HOME"
. "$(dirname "$0")/../support/jack_clients.sh"
trap 'stop_all; rm -rf "$work"' EXIT
fail () { echo "FAIL: $*"; grep -v '^level' "$work/jalv" | tail -n 20; exit 1; }

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$work/jackd" 2>&1 &
jackd_pid=$!
wait_for jack_lsp || { echo "jackd did not start here"; cat "$work/jackd"; exit 77; }

# The host sets gain 60 and 4x oversampling; the panel must draw them.
# Line-buffered: jalv prints the level port as it changes, and the test reads it as it goes.
stdbuf -oL jalv.gtk3 --print-controls -c gain=60 -c oversampling=2 https://korvel.invalid/plugins/korvel-v2 > "$work/jalv" 2>&1 &
pids+=($!)
window_shown () { xdotool search --name '^KORVEL V2$'; }
wait_for window_shown || fail "jalv showed no window"
window=$(xdotool search --name '^KORVEL V2$' | head -n 1)
sleep 2
shot () { import -window "$window" "$work/$1.png"; }
shot host-set
"$editor_host" --snapshot "$work/as-set.png" --gain 60 --oversampling 2
"$editor_host" --snapshot "$work/defaults.png"

# Where the panel sits in jalv's window (below its menu), found by the picture of the panel.
panel_y=$(/usr/bin/python3 - "$work" <<'EOF'
import sys
import numpy as np
from PIL import Image
work = sys.argv[1]
window = np.asarray(Image.open(f"{work}/host-set.png").convert("RGB")).astype(int)
def offset(name):
    panel = np.asarray(Image.open(f"{work}/{name}.png").convert("RGB")).astype(int)
    h, w = panel.shape[:2]
    for y in range(0, window.shape[0] - h + 1):
        if np.abs(window[y:y + h, :w] - panel).max() <= 2:
            return y
    return -1
print(offset("as-set"), offset("defaults"))
EOF
)
read -r at_set at_defaults <<< "$panel_y"
[ "$at_set" -ge 0 ] || fail "the panel in jalv is not the editor's own picture of gain 60 and 4x"
[ "$at_defaults" -lt 0 ] || fail "the panel in jalv shows the defaults, not the host's values"
echo "the panel shows the values jalv set (gain 60, 4x), drawn as the editor draws them (at y $at_set)"

# A sine into the plug-in; the level port follows it.
jack_simple_client > "$work/sine" 2>&1 &
pids+=($!)
wait_for jack_connect jack_simple_client:output1 "KORVEL V2:audio_in_1" || fail "could not connect the sine"
jack_connect jack_simple_client:output2 "KORVEL V2:audio_in_2" || true
# Whole lines only: jalv may be in the middle of writing the last one.
last_level () { grep -aoE '^level = [0-9]+\.[0-9]{6}$' "$work/jalv" | tail -n 1 | sed 's/^level = //'; }
level_becomes () {  # a Python condition on x, the level, checked for five seconds
    for _ in $(seq 50); do
        /usr/bin/python3 -c "import sys; x = float(sys.argv[1] or 'nan'); sys.exit(0 if ($1) else 1)" "$(last_level)" && return 0
        sleep 0.1
    done
    return 1
}
level_becomes "x > 0.01" || fail "no level with the sine at gain 60 ($(last_level))"
echo "at gain 60 the level port reads $(last_level)"

# Panel coordinates (1392 by 245) to the screen.
eval "$(xdotool getwindowgeometry --shell "$window")"
at () { echo "$((X + $1)) $((Y + at_set + $2))"; }

# The power button off: the plug-in passes its input, whose level is not gain 60's.
gain60=$(last_level)
read -r px py <<< "$(at 1201 123)"
xdotool mousemove "$px" "$py" click 1
level_becomes "x > 0.05 and abs(x - $gain60) > 0.05" || fail "a click on the power button did not reach the plug-in (level $(last_level))"
echo "the power button turned the plug-in off through jalv: level $(last_level), the input's"
sleep 1
shot lit

# The gain knob dragged all the way down: OFF, which mutes even with the power off. Step by
# step, as a hand moves: the editor sees the mouse when jalv lets it run.
read -r gx gy <<< "$(at 266 123)"
xdotool mousemove "$gx" "$gy" mousedown 1
sleep 0.3
for step in $(seq 1 20); do xdotool mousemove "$gx" "$((gy + 20 * step))"; sleep 0.05; done
sleep 0.3
xdotool mouseup 1
level_becomes "x == 0.0" || fail "a drag of the gain knob to OFF did not mute the plug-in (level $(last_level))"
echo "the gain knob dragged to OFF muted the plug-in through jalv: level $(last_level)"
sleep 1
shot muted

# The LED follows the level port: lit with the input's level, dark when muted.
/usr/bin/python3 - "$work" "$at_set" <<'EOF' || fail "the LED did not follow the level"
import sys
import numpy as np
from PIL import Image
work, top = sys.argv[1], int(sys.argv[2])
def led(name):
    return np.asarray(Image.open(f"{work}/{name}.png").convert("RGB")).astype(int)[top + 48:top + 123, 619:694]
change = np.abs(led("lit") - led("muted")).max()
print(f"the LED changed by up to {change} of 255 between the input's level and silence")
sys.exit(0 if change > 40 else 1)
EOF
