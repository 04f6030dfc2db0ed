#!/usr/bin/env bash
# The LV2's editor asks its host for a sane size whatever scale factor the host passes: its own
# size times the factor, the factor limited to 0.5 to 4, and its own size for what is no scale
# at all (NaN, infinities, zero, below zero), where it once asked for -1 x -1.
#   lv2_ui_scale.sh LV2_UI_SCALE_HOST UI_BINARY BUNDLE   (under xvfb-run)
set -euo pipefail
failed=0
while read -r scale expected; do
    got=$("$1" "$2" "$3" "$scale" 2> /dev/null | tail -n 1) || true
    if [ "$got" = "$expected" ]; then
        echo "scale $scale: the editor asks for $got"
    else
        echo "FAIL: scale $scale: the editor asks for ${got:-nothing}, not $expected"
        failed=1
    fi
done << 'TABLE'
1 1392 245
2 2784 490
0.25 696 123
10 5568 980
nan 1392 245
inf 1392 245
-inf 1392 245
0 1392 245
-1 1392 245
TABLE
exit $failed
