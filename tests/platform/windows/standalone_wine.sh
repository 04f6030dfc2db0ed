#!/usr/bin/env bash
# The Windows Standalone under wine (run under xvfb-run): it starts, shows its window, and its
# first paint holds the panel and the "OS: Off" caption (JUCE 7.0.5 repaints there only on
# DXGI's vertical blank, which wine lacks, so the first paint is all a window shows); a click on
# its close button quits it cleanly. Ten rounds. The first paint is kept as
# standalone-first-paint.png beside the test.
#   standalone_wine.sh WINE_RUN STANDALONE_EXE
set -euo pipefail
wine_run=$1 app=$2
shot="$(pwd)/standalone-first-paint.png"
fail () { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/windows_under_xvfb.sh"

for round in $(seq 10); do
    open_window app.log "^KORVEL V2\$" "$wine_run" "$app" || fail "round $round: no window"
    eval "$(xdotool getwindowgeometry --shell "$window")"

    # The first paint before the click: wine maps the window a moment before the program has
    # it ready, and a click in that moment is lost (CI saw a round time out that way).
    sleep 2
    if [ "$round" = 1 ]; then
        import -window root "$shot"
        /usr/bin/python3 - "$shot" "$X" "$Y" << 'PY' || fail "the first paint lacks the panel or the caption"
import sys
from PIL import Image
image, x, y = Image.open(sys.argv[1]).convert("RGB"), int(sys.argv[2]), int(sys.argv[3])
def pixels(left, top, right, bottom):
    return [image.getpixel((x + i, y + j)) for i in range(left, right) for j in range(top, bottom)]
panel = pixels(300, 150, 500, 250)
mean = [sum(p[c] for p in panel) / len(panel) for c in range(3)]
caption = sum(1 for p in pixels(1290, 168, 1370, 192) if sum(p) / 3 > 60)
print(f"first paint: the panel's mean colour {[round(c) for c in mean]}, {caption} caption pixels")
sys.exit(0 if mean[2] > mean[0] + 15 and caption > 50 else 1)
PY
    fi

    # The close button JUCE draws at the right of its title bar.
    click_to_quit $((X + WIDTH - 18)) $((Y + 14)) || fail "round $round: still running 10 s after its close button"
    status=0
    wait "$pid" || status=$?
    [ "$status" = 0 ] || { cat app.log; fail "round $round: exit status $status"; }
done
echo "ten rounds: the window came up and quit cleanly (exit status 0) at its close button"
