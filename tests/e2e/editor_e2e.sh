#!/usr/bin/env bash
# The editor in a real X window: mouse and keyboard reach the parameters, the panel is on
# screen, the value bubble shows, and opening and closing the editor while audio plays neither
# crashes nor fails.
#   editor_e2e.sh HOST_BINARY [SHOTS_DIR]   (run under xvfb-run; screenshots kept in SHOTS_DIR)
set -euo pipefail
host=$1
work=$(mktemp -d)
shots=${2:-$work}
mkdir -p "$shots"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# Waits until the host reports a line after the last mark, or fails after five seconds.
mark=0
expect_line() {
    for _ in $(seq 50); do
        tail -n "+$((mark + 1))" "$work/out" | grep -qxF "$1" && { echo "saw: $1"; return 0; }
        sleep 0.1
    done
    echo "never saw: $1"; cat "$work/out"; return 1
}
next() { mark=$(wc -l < "$work/out"); }
# Waits until the last report of a value is the given one, whenever it came.
expect_last() {
    for _ in $(seq 50); do
        [ "$(grep "^$1 " "$work/out" | tail -n 1)" = "$1 $2" ] && { echo "now: $1 $2"; return 0; }
        sleep 0.1
    done
    echo "never came to: $1 $2"; cat "$work/out"; return 1
}
shot() { import -window root -crop 1392x245+0+0 "$shots/$1.png"; }

"$host" --level 0.1 > "$work/out" 2>&1 &
pid=$!
expect_line "ready 1392x245"
expect_line "caption OS: Off"
expect_line "led 1"
sleep 0.5
shot untouched

next; xdotool mousemove 1325 120 click 1   # the OS button
expect_line "caption OS: 2x"
expect_line "latency 49"

# The keyboard: a click on the plain panel focuses it, Tab walks gain, phase, trim, power.
xdotool mousemove 900 170 click 1
expect_last focus panel
for control in "Input Gain" "Phase Invert" "Output Trim" "Power"; do
    next; xdotool key Tab
    expect_line "focus $control"
done
next; xdotool key space
expect_line "power 0"
sleep 0.3
shot power-focused

next; xdotool mousemove 1201 123 click 1   # the power button, with the mouse
expect_line "power 1"

# The trim knob: hovering shows its value, a drag turns it and shows the value as it goes,
# a double-click returns it to 0 dB.
xdotool mousemove 900 170 sleep 0.3 mousemove 590 125
sleep 0.5
shot trim-hover
next; xdotool mousedown 1
for _ in $(seq 8); do xdotool mousemove_relative -- 0 -4; sleep 0.05; done
sleep 0.3
shot trim-drag
xdotool mouseup 1
trimmed=$(tail -n "+$((mark + 1))" "$work/out" | sed -n 's/^trim //p' | tail -n 1)
[ -n "$trimmed" ] && [ "$trimmed" != 0 ] || { echo "the drag did not turn the trim knob"; cat "$work/out"; exit 1; }
echo "dragged the trim knob to $trimmed dB"
next; xdotool mousemove 590 125 click --repeat 2 --delay 80 1
expect_line "trim 0"

# The gain knob: one wheel notch up moves it one position; a double-click returns it to 20.
next; xdotool mousemove 266 123 click 4
expect_line "gain 30"
sleep 0.3
next; xdotool click --repeat 2 --delay 80 1
expect_line "gain 20"

/usr/bin/python3 - "$shots" <<'PY'
import sys
import numpy as np
from PIL import Image
load = lambda name: np.asarray(Image.open(f"{sys.argv[1]}/{name}.png").convert("RGB")).astype(float)
shot = load("untouched")
# Plain panel between the trim knob and the power button: dark blue-teal brushed metal.
r, g, b = shot[150:190, 850:950].reshape(-1, 3).mean(axis=0)
assert b > r + 20 and g > r + 15 and 30 < b < 110, f"not the panel: mean colour {r:.0f} {g:.0f} {b:.0f}"
assert shot.std() > 20, "a blank screen"
print(f"panel on screen: mean colour {r:.0f} {g:.0f} {b:.0f}, contrast {shot.std():.0f}")

# The bubble: changed pixels at the trim knob (x 550-631, y 85-166) and beside it, none far away.
for name in ("trim-hover", "trim-drag"):
    changed = np.abs(load(name) - shot).max(axis=2) > 20
    changed[:, 1100:] = False  # the oversampling caption
    ys, xs = np.nonzero(changed)
    assert len(xs) > 200, f"{name}: no bubble"
    box = (xs.min(), ys.min(), xs.max(), ys.max())
    assert 500 < box[0] and box[2] < 900, f"{name}: changes at {box}"
    print(f"{name}: the bubble's pixels lie in x {box[0]}-{box[2]}, y {box[1]}-{box[3]}")
PY
kill "$pid"; wait "$pid" 2>/dev/null || true

# Under valgrind, so a leak or a bad memory access in those 50 editors fails the test (a
# sanitizer build watches the heap itself).
checker=()
[ "${KORVEL_VALGRIND:-1}" = 1 ] && checker=(valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=3)
"${checker[@]}" "$host" --level 0.3 --cycles 50 > "$work/out" 2>&1
mark=0
expect_line "cycles done"
echo "editor opened and closed 50 times while audio played: no leak, no memory error"
