#!/usr/bin/env bash
# The CLAP's editor in a host's X11 window: it draws the panel, a click on the power button
# reaches the host as a gesture around a value and marks the state dirty, a host's odd size is
# adjusted to the panel's proportions, and destroying it gives the host's timer back.
# With openbox, as on a desktop, the host's window is framed and placed by the window manager.
#   clap_editor.sh CLAP_EDITOR_HOST PLUGIN.clap SCREENSHOT.png [openbox]   (under xvfb-run)
set -euo pipefail
out=$(mktemp)
wm=
trap 'kill "$host" $wm 2> /dev/null || true; rm -f "$out"' EXIT
if [ "${4:-}" = openbox ]; then
    openbox --sm-disable > /dev/null 2>&1 &
    wm=$!
    sleep 1
fi
"$1" "$2" 4 > "$out" 2>&1 &
host=$!
sleep 2.5
window=$(xdotool search --name '^clap-editor-host$' | head -n 1)
import -window "$window" "$3"
xdotool mousemove --window "$window" 1201 123 click 1   # the power button
sleep 0.3
# A click on the panel takes no keyboard from the host (its shortcuts keep working): with a
# window manager, the focus stays on the host's window, never the panel's.
focus=$(xdotool getwindowfocus 2> /dev/null || echo none)
wait "$host"
cat "$out"

failed=0
if [ -n "$wm" ]; then
    if [ "$focus" = "$window" ]; then
        echo "ok: the keyboard stays with the host's window"
    else
        echo "FAIL: the click took the keyboard: focus $focus, the host's window $window"; failed=1
    fi
fi
expect () {
    if grep -qx -- "$1" "$out"; then echo "ok: $1"; else echo "FAIL: no line '$1'"; failed=1; fi
}
expect "size 1392 245"
expect "timers 1"
expect "sent begin Power 0"
expect "sent value Power 0"
expect "sent end Power 0"
expect "timers after destroy 0"
grep -qE '^dirty [1-9]' "$out" && echo "ok: the state is marked dirty" || { echo "FAIL: the state is not marked dirty"; failed=1; }
# 1000 x 1000 asked: the panel's proportions, within its limits (at most 2088 x 367).
read -r _ w h < <(grep '^adjusted' "$out")
if [ "$h" -le 367 ] && awk -v w="$w" -v h="$h" 'BEGIN { r = w / h; exit !(r > 5.62 && r < 5.74) }'; then
    echo "ok: 1000 x 1000 adjusted to $w x $h"
else
    echo "FAIL: 1000 x 1000 adjusted to $w x $h"; failed=1
fi
# The panel is drawn: the screenshot is not one flat colour.
spread=$(convert "$3" -colorspace Gray -format "%[fx:standard_deviation]" info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' && echo "ok: the panel is drawn (spread $spread)" || { echo "FAIL: the window is blank (spread $spread)"; failed=1; }
exit $failed
