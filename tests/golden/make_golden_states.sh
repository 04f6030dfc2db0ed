#!/usr/bin/env bash
# Writes the golden saved states under tests/golden/: what this version saves for a few
# settings, as the raw block the plug-in writes (.block), as JUCE's hosting saves the VST3
# (.vst3state) and as it saves the LV2 (.lv2state). The tests load them into the built plug-in,
# so a later change cannot silently break saved projects.
#
# Run once, by hand, when a release adds settings worth guarding; never by the tests, and never
# to make a failing golden test pass: that failure means saved projects would break. The
# .lv2state files there now are the old sessions of the LV2 before its parameters were ports:
# write new ones under new names, beside them.
#   tools/make_golden_states.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target korvel-state korvel-render
out=tests/golden
mkdir -p "$out"
tone=$(mktemp --suffix .wav)
trap 'rm -f "$tone" "$tone.out.wav"' EXIT
sox -n -r 48000 -c 2 -b 16 "$tone" synth 0.05 sine 440

# name, then gain, trim, phase, power, oversampling (real values)
while read -r name gain trim phase power os; do
    "$build/cli/korvel-state" --force "$out/$name.block" --gain "$gain" --trim "$trim" --phase "$phase" --power "$power" --oversampling "$os"
    words=(--gain "$gain" --trim "$trim" --phase "$([ "$phase" = 1 ] && echo on || echo off)"
           --power "$([ "$power" = 1 ] && echo on || echo off)" --oversampling "$(echo "off 2x 4x" | cut -d' ' -f$((os + 1)))")
    "$build/cli/korvel-render" "$tone" "$tone.out.wav" "${words[@]}" --save-state "$out/$name.vst3state" > /dev/null
    "$build/cli/korvel-render" "$tone" "$tone.out.wav" "${words[@]}" --lv2 --save-state "$out/$name.lv2state" > /dev/null
    echo "wrote $out/$name.{block,vst3state,lv2state}"
done << 'SETTINGS'
driven 60 -3.4 1 1 1
quiet 30 -48 0 0 2
muted 10 12 1 1 0
SETTINGS
