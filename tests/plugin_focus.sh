#!/usr/bin/env bash
# In a host's window a click on the panel leaves the keyboard focus where the host has it: a
# DAW's shortcuts (the transport's space bar) keep working after a knob is touched.
#   plugin_focus.sh HOST_BINARY VST3|LV2 BUNDLE   (run under xvfb-run)
set -euo pipefail
host=$1
work=$(mktemp -d)
trap 'kill "$pid" 2> /dev/null || true; rm -rf "$work"' EXIT

"$host" "$2" "$3" 60 > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^editor ' "$work/out" && break; sleep 0.1; done
grep -q '^editor ' "$work/out" || { echo "the editor never showed"; cat "$work/out"; exit 1; }
window=$(sed -n 's/^window //p' "$work/out")
read -r x y w h <<< "$(sed -n 's/^editor //p' "$work/out")"
sleep 0.5

# The host has the keyboard first, as when a user works in the DAW.
xdotool windowfocus --sync "$window"
before=$(xdotool getwindowfocus)
[ "$before" = "$window" ] || { echo "could not focus the host's window ($before, not $window)"; exit 1; }

# Where the controls are, as fractions of the panel.
click () {
    xdotool mousemove "$((x + w * $2 / 1392))" "$((y + h * $3 / 245))" click 1
    sleep 0.5
    now=$(xdotool getwindowfocus)
    [ "$now" = "$before" ] || { echo "a click on the $1 moved the keyboard focus from $before to $now"; exit 1; }
    echo "a click on the $1 left the keyboard focus on the host's window"
}
click "trim knob" 590 125
click "power button" 1201 123
# The click reached the plug-in: the power switch turned off.
for _ in $(seq 20); do grep -qx 'Power Off' "$work/out" && break; sleep 0.1; done
grep -qx 'Power Off' "$work/out" || { echo "the click on the power button never reached the plug-in"; cat "$work/out"; exit 1; }
echo "and the power button answered the click"
