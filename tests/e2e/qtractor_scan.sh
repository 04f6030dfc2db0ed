#!/usr/bin/env bash
# Qtractor's own plug-in scanner, a real CLAP host's first look at the CLAP: it must see KORVEL V2
# with two audio inputs and outputs, no MIDI, five parameters and an editor.
#   qtractor_scan.sh PLUGIN.clap
set -euo pipefail
scanner=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qtractor/qtractor_plugin_scan
[ -x "$scanner" ] || { echo "no Qtractor scanner at $scanner (scripts/setup installs qtractor)"; exit 1; }
# The scanner reads "TYPE:FILE" lines (a colon: "CLAP|FILE" is not read) and prints one line for
# each plug-in the file holds: "CLAP|name|audio in:out|MIDI in:out|parameters in:out|flags|file|index|id".
line=$(printf 'CLAP:%s\n' "$1" | timeout 60 "$scanner")
echo "$line"
if [[ "$line" =~ ^CLAP\|KORVEL\ V2\|2:2\|0:0\|5:0\|([A-Z,]*)\|(.*)\|0\|0x[0-9a-f]+$ ]] && [[ ",${BASH_REMATCH[1]}," == *,GUI,* ]] \
   && [ "${BASH_REMATCH[2]}" = "$1" ]; then
    echo "ok: Qtractor sees KORVEL V2: 2 in, 2 out, no MIDI, 5 parameters, an editor"
else
    echo "FAIL: Qtractor's scanner saw something else"
    exit 1
fi
