#!/usr/bin/env bash
# In a host's window a click on the panel leaves the keyboard focus where the host has it: a
# DAW's shortcuts (the transport's space bar) keep working after a knob is touched. With
# openbox, the keyboard must go back to the host's own window, not to the frame a desktop's
# window manager puts around it: a key pressed after the click, with the pointer away from the
# panel, reaches the host.
#   plugin_focus.sh HOST_BINARY VST3|LV2 BUNDLE [openbox]   (run under xvfb-run)
set -euo pipefail
host=$1 wm=${4:-}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2> /dev/null || true; rm -rf "$work"' EXIT

if [ "$wm" = openbox ]; then
    openbox --sm-disable > "$work/wm" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break; sleep 0.1; done
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start"; cat "$work/wm"; exit 1; }
fi

"$host" "$2" "$3" 60 > "$work/out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^editor ' "$work/out" && break; sleep 0.1; done
grep -q '^editor ' "$work/out" || { echo "the editor never showed"; cat "$work/out"; exit 1; }
window=$(sed -n 's/^window //p' "$work/out")
read -r x y w h <<< "$(sed -n 's/^editor //p' "$work/out")"
sleep 0.5

# The host has the keyboard first, as when a user works in the DAW (a window manager is asked).
if [ -n "$wm" ]; then xdotool windowactivate --sync "$window"; else xdotool windowfocus --sync "$window"; fi
before=$(xdotool getwindowfocus)
[ "$before" = "$window" ] || { echo "could not focus the host's window ($before, not $window)"; exit 1; }

# Where the controls are, as fractions of the panel; after each click a key goes to the host.
keys=0
click () {
    xdotool mousemove "$((x + w * $2 / 1392))" "$((y + h * $3 / 245))" click 1
    sleep 0.5
    now=$(xdotool getwindowfocus)
    [ "$now" = "$before" ] || { echo "a click on the $1 moved the keyboard focus from $before to $now"; exit 1; }
    # Away from the panel, where X hands keys to the window that has the focus (over the panel
    # they go to the panel's own window, whoever has the focus).
    xdotool mousemove 1590 390
    xdotool key x
    keys=$((keys + 1))
    for _ in $(seq 20); do [ "$(grep -cx 'key X' "$work/out")" -ge "$keys" ] && break; sleep 0.1; done
    [ "$(grep -cx 'key X' "$work/out")" -ge "$keys" ] || { echo "after a click on the $1 a key press never reached the host's window"; exit 1; }
    echo "a click on the $1 left the keyboard focus on the host's window${wm:+ (under $wm)}, and a key reached it"
}
click "trim knob" 590 125
click "power button" 1201 123
# The click reached the plug-in: the power switch turned off.
for _ in $(seq 20); do grep -qx 'Power Off' "$work/out" && break; sleep 0.1; done
grep -qx 'Power Off' "$work/out" || { echo "the click on the power button never reached the plug-in"; cat "$work/out"; exit 1; }
echo "and the power button answered the click"
