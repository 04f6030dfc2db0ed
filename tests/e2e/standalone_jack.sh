#!/usr/bin/env bash
# The Standalone on a JACK graph (jackd's dummy driver): at its first start it chooses JACK by
# itself, joins as a client named after the plug-in with two inputs and two outputs, processes a
# sine sent through it, and remembers its device for the next start. Without a JACK server it
# still opens its window.
#   standalone_jack.sh STANDALONE_BINARY   (run under xvfb-run)
# Exits 77 (skipped) when jackd cannot start here.
set -euo pipefail
app=$1
work=$(mktemp -d)
export HOME="$work/home" JACK_DEFAULT_SERVER="korvel-test-$$" JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"
. "$(dirname "$0")/../support/jack_clients.sh"
trap 'stop_all; rm -rf "$work"' EXIT
settings="$HOME/.config/KORVEL V2.settings"
client="KORVEL V2"

window_shown () { xdotool search --name "^KORVEL V2\$" > /dev/null; }
has_port () { jack_lsp 2> /dev/null | grep -qxF "$1"; }

# WHEN LOG: the Standalone's window comes up and stays up, then it is quit as a user quits it;
# what it said goes to LOG.
comes_up_and_stays () {
    "$app" "${@:3}" > "$2" 2>&1 &
    pids+=($!)
    wait_for window_shown || { echo "no window $1"; cat "$2"; exit 1; }
    sleep 2
    kill -0 "${pids[-1]}" || { echo "the Standalone died $1"; cat "$2"; exit 1; }
    kill -INT "${pids[-1]}"; wait "${pids[-1]}" || true
}

# No JACK server: the window comes up (ALSA, or no device at all) and stays up.
comes_up_and_stays "without JACK" "$work/no-jack.log"
echo "without JACK: the window came up and stayed"

# An argument, and a home folder, whose name holds an overlong zero (C0 80): JUCE's UTF-8 copy
# once wrote such bytes past the buffer it had sized for them ("malloc(): corrupted top size").
comes_up_and_stays "given an argument holding C0 80" "$work/odd-argument.log" "song"$'\xc0\x80'".wav"
odd_home="$work/home"$'\xc0\x80'
mkdir -p "$odd_home/.config"
HOME=$odd_home comes_up_and_stays "with a HOME holding C0 80" "$work/odd-home.log"
echo "an argument and a HOME holding C0 80: the window came up and stayed"

# A settings file JUCE's XML parser never returns from (a processing instruction inside an
# element, as fuzzing found): set aside with one line, and the window comes up afresh.
cp "$(dirname "$0")/../fuzz/regressions/settings-processing-instruction-in-content-never-returns" "$settings"
comes_up_and_stays "with a settings file JUCE's parser never returns from" "$work/unreadable.log"
grep -q "cannot be read; set aside as" "$work/unreadable.log" && [ -f "$settings.damaged" ] || { echo "an unreadable settings file not set aside"; cat "$work/unreadable.log"; exit 1; }
echo "a settings file JUCE's parser never returns from: set aside with one line, and the window came up"
rm -f "$settings" "$settings.damaged"

# A saved state that JUCE's base64 reader would take for 2^64 bytes ("-1" before the dot): set
# aside with one line, and the window comes up with the defaults.
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="-1.AAAA"/>\n</PROPERTIES>\n' > "$settings"
comes_up_and_stays "with a damaged saved state" "$work/damaged.log"
grep -q "is damaged; starting from the defaults" "$work/damaged.log" || { echo "a damaged saved state set aside unsaid"; cat "$work/damaged.log"; exit 1; }
echo "a damaged saved state: set aside with one line, and the window came up"
rm -f "$settings"

jackd --no-realtime -d dummy -r 48000 -p 512 -C 2 -P 2 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
# A jackd that cannot start says why (most often a machine-wide registry full of other
# servers); that is the machine's state, not a fault of the plug-in, and not this test's to mend.
if ! wait_for jack_lsp; then
    echo "SKIPPED: jackd did not start:"; cat "$work/jackd.log"
    exit 77
fi

start_app () {
    "$app" > "$work/app.log" 2>&1 &
    pids+=($!)
    wait_for has_port "$client:out_2" || { echo "the Standalone never joined JACK"; cat "$work/app.log"; jack_lsp; exit 1; }
}
quit_app () {  # as a user does: its settings are written on the way out
    kill -INT "${pids[-1]}"
    wait "${pids[-1]}" || true
    wait_for sh -c "! jack_lsp | grep -qF '$client:'" || true
}

# The first start with a server running (no settings yet): straight onto JACK, as a client of
# its own, and remembered.
rm -f "$settings"
start_app
echo "first start with JACK running: $(jack_lsp | grep -cF "$client:") ports of $client"
quit_app
grep -q 'deviceType="JACK"' "$settings" || { echo "the first start did not choose JACK"; cat "$settings"; exit 1; }

# A settings file as the Standalone writes it, choosing JACK's "system" ports, the input
# unmuted, and the plug-in's state with the trim at -12 dB (so that processing shows).
state=$(/usr/bin/python3 - << 'PY'
import struct
text = ('<?xml version="1.0" encoding="UTF-8"?> <Parameters><PARAM id="gain" value="20.0"/>'
        '<PARAM id="oversampling" value="0.0"/><PARAM id="phase" value="0.0"/>'
        '<PARAM id="power" value="1.0"/><PARAM id="trim" value="-12.0"/></Parameters>').encode()
block = b"VC2!" + struct.pack("<I", len(text)) + text + b"\0"
# JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then 6-bit groups, lowest bits first.
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(block, "little")
print(f"{len(block)}." + "".join(table[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6)))
PY
)
cat > "$settings" << XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
XML
cp "$settings" "$work/written-by-test"

start_app
echo "ports of $client: $(jack_lsp | grep -F "$client:" | tr '\n' ' ')"
[ "$(jack_lsp | grep -cF "$client:in_")" -eq 2 ] && [ "$(jack_lsp | grep -cF "$client:out_")" -eq 2 ] || { echo "not two ins and two outs"; exit 1; }

# A 1 kHz sine into both inputs; record what goes in and what comes out.
jack_simple_client > /dev/null 2>&1 &
pids+=($!)
wait_for has_port jack_simple_client:output1
for c in 1 2; do
    jack_connect "jack_simple_client:output$c" "$client:in_$c"
done
jack_rec -f "$work/rec.wav" -d 2 -b 16 jack_simple_client:output1 "$client:out_1" "$client:out_2" > /dev/null 2>&1 ||
    jack_rec -f "$work/rec.wav" -d 2 jack_simple_client:output1 "$client:out_1" "$client:out_2"
levels=$(for c in 1 2 3; do sox "$work/rec.wav" -n remix "$c" trim 0.5 stat 2>&1 | sed -n 's/^RMS *amplitude: *//p'; done | tr '\n' ' ')
echo "RMS in, out left, out right: $levels"
/usr/bin/python3 -c "
import sys
i, l, r = map(float, sys.argv[1:4])
ratio = 0.6366197 * 1.57 * 10 ** (-12 / 20)   # the linear position, then -12 dB of trim
assert i > 0.01, 'no test signal'
for o in (l, r):
    assert abs(o / i - ratio) < 0.02, f'out/in {o / i:.4f}, expected {ratio:.4f}'
print(f'out/in {l / i:.4f} and {r / i:.4f}: processed at the expected gain {ratio:.4f}')
" $levels

# Quit as a user does: the device it used is written back and chosen again at the next start.
kill -INT "${pids[-2]}"
wait "${pids[-2]}" || true
wait_for sh -c "! jack_lsp | grep -qF '$client:'" || true
cmp -s "$settings" "$work/written-by-test" && { echo "the Standalone did not write its settings"; exit 1; }
grep -q 'deviceType="JACK"' "$settings" || { echo "the settings file lost the JACK choice"; cat "$settings"; exit 1; }
start_app
echo "restarted on JACK from its own settings: $(jack_lsp | grep -cF "$client:") ports"
