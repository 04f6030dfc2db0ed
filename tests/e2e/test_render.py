#!/usr/bin/python3
"""korvel-render on small generated files: its options, its errors, latency and state.

    test_render.py PATH_TO_KORVEL_RENDER
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts" / "lib"))
import wavfile  # noqa: E402

RENDER = None
GOLDEN = Path(__file__).resolve().parents[1] / "golden"
FORMAT_OPTIONS = {"VST3": [], "LV2": ["--lv2"], "CLAP": ["--clap"]}
RATE = 48000
LINEAR_GAIN = 0.6366197 * 1.57


def tone(seconds=0.5, channels=2, amplitude=0.25, frequency=1000.0):
    t = np.arange(int(RATE * seconds)) / RATE
    x = amplitude * np.sin(2 * np.pi * frequency * t)
    return np.stack([x] * channels, axis=1)


def click(at=1000, frames=4000, channels=2):
    x = np.zeros((frames, channels))
    x[at, :] = 0.5
    return x


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then six bits a character, the
    lowest bits first."""
    table = b".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    chars = bytearray()
    for i in range(0, len(data), 3):
        v = int.from_bytes(data[i:i + 3], "little")
        chars += bytes(table[(v >> shift) & 63] for shift in (0, 6, 12, 18))
    return str(len(data)).encode() + b"." + bytes(chars[:(len(data) * 8 + 5) // 6])


def wav_bytes(channels=1, rate=RATE, bits=16, frames=RATE, data_size=None, fmt_tag=1):
    """A PCM WAV file whose header may claim what it likes: a quiet ramp as its data."""
    frame_bytes = channels * bits // 8
    data = bytes((i * 7) % 64 for i in range(frames * frame_bytes))
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, min(rate * frame_bytes, 0xFFFFFFFF), frame_bytes & 0xFFFF, bits)
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", min(len(body), 0xFFFFFFFF)) + body


class RenderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, samples=None):
        p = self.path / name
        if samples is not None:
            wavfile.write_float(p, RATE, samples)
        return p

    def run_render(self, *args):
        return subprocess.run([RENDER, *map(str, args)], capture_output=True, text=True, timeout=120)

    def assert_rendered_or_refused(self, result, out):
        """Rendered, or refused with one line and no output file: never a crash or a signal."""
        self.assertIn(result.returncode, (0, 2), result.stderr)
        if result.returncode == 2:
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
            self.assertFalse(out.exists())

    def assert_refused(self, result, message, out, code=2):
        """Refused with CODE and one line that says MESSAGE; nothing half-written is left behind."""
        self.assertEqual(result.returncode, code, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("korvel-render: "), lines[0])
        self.assertIn(message, lines[0])
        self.assertFalse(out.exists())
        self.assert_no_leftovers()

    def assert_no_leftovers(self):
        self.assertEqual(sorted(p.name for p in self.path.glob(".korvel-render-*")), [])

    def render(self, samples, *options):
        """Renders samples as float and returns the output's samples."""
        src = self.file("in.wav", samples)
        out = self.path / "out.wav"
        result = self.run_render(src, out, "--format", "float", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        rate, y, kind = wavfile.read(out)
        self.assertEqual((rate, kind), (RATE, "float32"))
        return y

    # ------------------------------------------------------------------------------------
    def test_parameters_in_the_users_words(self):
        x = tone()
        plain = self.render(x)
        settled = slice(len(x) // 2, None)
        rms = lambda y: np.sqrt(np.mean(y[settled] ** 2))  # noqa: E731

        cases = [
            (["--gain", "10"], lambda y: self.assertEqual(np.abs(y).max(), 0.0)),
            (["--power", "off"], lambda y: np.testing.assert_array_equal(y, x.astype(np.float32))),
            (["--phase", "on"], lambda y: np.testing.assert_allclose(y, -plain, atol=1e-7)),
            (["--trim", "-6"], lambda y: self.assertAlmostEqual(rms(y) / rms(plain), 10 ** (-6 / 20), places=4)),
            (["--trim", "-3.4", "--phase", "ON"], lambda y: self.assertAlmostEqual(rms(y) / rms(plain), 10 ** (-3.4 / 20), places=4)),
            (["--gain", "80"], lambda y: self.assertGreater(rms(y), 0.0)),
            (["--oversampling", "2x"], lambda y: self.assertAlmostEqual(rms(y) / rms(plain), 1.0, places=3)),
            (["--oversampling", "Off", "--gain", "20"], lambda y: np.testing.assert_array_equal(y, plain)),
        ]
        self.assertAlmostEqual(rms(plain) / (0.25 / np.sqrt(2)), LINEAR_GAIN, places=3)
        for options, check in cases:
            with self.subTest(options=options):
                check(self.render(x, *options))

        # A saturating step adds harmonics that a linear one does not.
        driven = self.render(x, "--gain", "80")[settled, 0]
        spectrum = np.abs(np.fft.rfft(driven * np.hanning(len(driven))))
        bin_of = lambda f: int(round(f * len(driven) / RATE))  # noqa: E731
        self.assertGreater(spectrum[bin_of(3000)] / spectrum[bin_of(1000)], 1e-3)

    def test_block_size_format_and_both_plugin_formats_agree(self):
        x = tone(channels=2) + 0.01
        reference = self.render(x, "--gain", "50", "--oversampling", "4x")
        np.testing.assert_array_equal(self.render(x, "--gain", "50", "--oversampling", "4x", "--block", "64"), reference)
        np.testing.assert_allclose(self.render(x, "--gain", "50", "--oversampling", "4x", "--lv2"), reference, atol=1e-6)
        build = Path(RENDER).resolve().parent.parent
        vst3 = next(build.glob("Korvel_artefacts/*/VST3/KORVEL V2.vst3"))
        np.testing.assert_array_equal(self.render(x, "--gain", "50", "--oversampling", "4x", "--plugin", vst3), reference)

        # 24-bit PCM by default, at the input's rate, mono stays mono.
        src = self.file("mono.wav", tone(channels=1))
        out = self.path / "mono-out.wav"
        self.assertEqual(self.run_render(src, out).returncode, 0)
        rate, y, kind = wavfile.read(out)
        self.assertEqual((rate, kind, y.shape[1], len(y)), (RATE, "pcm24", 1, int(RATE * 0.5)))

    def test_the_clap_renders_what_the_vst3_renders(self):
        # The same processor behind our own CLAP wrapper, hosted by korvel-render itself: the
        # values, the latency, the state and the layout it is given must come out as the VST3's.
        clap = next(Path(RENDER).resolve().parent.parent.glob("Korvel_artefacts/*/CLAP/KORVEL V2.clap"))
        stereo = tone(0.3) + 0.01
        cases = [
            (stereo, []),
            (stereo, ["--gain", "60", "--trim", "-3"]),
            (stereo, ["--gain", "60", "--trim", "-3", "--oversampling", "4x"]),  # a restart for the new latency
            (stereo, ["--gain", "80", "--trim", "-3.4", "--phase", "on", "--oversampling", "2x", "--block", "64"]),
            (stereo, ["--power", "off", "--oversampling", "2x"]),
            (click(), ["--oversampling", "4x", "--no-latency-compensation"]),
            (stereo, ["--state", GOLDEN / "driven.block", "--trim", "0"]),  # options after a state's load
            (tone(0.3, channels=1), ["--gain", "50", "--oversampling", "2x"]),  # mono through the stereo port
        ]
        for x, options in cases:
            reference = self.render(x, *options)
            for how in (["--clap"], ["--plugin", clap]):
                with self.subTest(options=[str(o) for o in options + how]):
                    np.testing.assert_allclose(self.render(x, *options, *how), reference, rtol=0, atol=1e-6)

        # Its state is the plug-in's own block: the bytes korvel-state writes for those settings.
        state = self.path / "clap.state"
        self.render(stereo, "--gain", "60", "--trim", "-3.4", "--phase", "on", "--oversampling", "2x", "--clap", "--save-state", state)
        self.assertEqual(state.read_bytes(), (GOLDEN / "driven.block").read_bytes())

    def test_latency_is_compensated_unless_asked_not_to(self):
        x = click(at=1000)
        for choice, latency in [("off", 0), ("2x", 49), ("4x", 59)]:
            with self.subTest(oversampling=choice):
                y = self.render(x, "--oversampling", choice)
                self.assertEqual(len(y), len(x))
                self.assertEqual(int(np.argmax(np.abs(y[:, 0]))), 1000)
                raw = self.render(x, "--oversampling", choice, "--no-latency-compensation")
                self.assertEqual(int(np.argmax(np.abs(raw[:, 0]))), 1000 + latency)
                # Power off keeps the same alignment.
                bypassed = self.render(x, "--oversampling", choice, "--power", "off")
                self.assertEqual(int(np.argmax(np.abs(bypassed[:, 0]))), 1000)

    def test_state_file_round_trip(self):
        x = tone() + 0.005
        state = self.path / "settings.state"
        first = self.render(x, "--gain", "60", "--trim", "-3.4", "--phase", "on", "--oversampling", "2x", "--save-state", state)
        self.assertGreater(state.stat().st_size, 0)
        again = self.render(x, "--state", state)
        np.testing.assert_array_equal(again, first)
        # Options given with --state win over it.
        louder = self.render(x, "--state", state, "--trim", "0")
        self.assertGreater(np.abs(louder).max(), np.abs(first).max())

    def test_state_files_are_taken_for_what_they_are_or_refused(self):
        x = tone(0.2) + 0.005
        # The golden "driven" settings in the user's words, as the reference.
        driven = ["--gain", "60", "--trim", "-3.4", "--phase", "on", "--oversampling", "2x"]
        reference = {fmt: self.render(x, *driven, *opts) for fmt, opts in FORMAT_OPTIONS.items()}

        taken = [
            ("driven.block", "VST3"), ("driven.block", "LV2"), ("driven.block", "CLAP"),  # the Standalone's and korvel-state's block
            ("driven.vst3state", "VST3"), ("driven.lv2state", "LV2"),  # what --save-state writes
        ]
        # The VST3's component state ends in a tail of JUCE's own: 8 zero bytes, its private
        # data, the data's size and "JUCEPrivateData". One holding no private data is sound.
        def with_tail(size, private=b""):
            return (GOLDEN / "driven.block").read_bytes() + bytes(8) + private + struct.pack("<Q", size) + b"JUCEPrivateData"

        for size, private in [(0, b""), (3, b"abc")]:
            sound_tail = self.path / f"sound tail {size}.state"
            sound_tail.write_bytes(with_tail(size, private))
            taken += [(sound_tail, fmt) for fmt in FORMAT_OPTIONS]
        for name, fmt in taken:
            with self.subTest(state=str(name), format=fmt):
                y = self.render(x, "--state", GOLDEN / name, *FORMAT_OPTIONS[fmt])
                np.testing.assert_array_equal(y, reference[fmt])

        def block(text):
            data = text.encode()
            return b"VC2!" + struct.pack("<I", len(data) + 1) + data + b"\0"

        text = self.path / "notes.txt"
        text.write_text("gain 60, trim -3.4\n")
        empty = self.path / "empty.state"
        empty.write_bytes(b"")
        other = self.path / "other.state"
        other.write_bytes(block('<?xml version="1.0"?> <SomeOtherPlugin drive="3"/>'))
        other_vst3 = self.path / "other.vst3state"
        other_vst3.write_bytes(block('<?xml version="1.0"?> <VST3PluginState><IComponent>4.VMjLgH</IComponent></VST3PluginState>'))
        deep = self.path / "deep.state"
        deep.write_bytes(block("<Parameters>" + "<a>" * 40000))
        expected_vst3 = "expected a KORVEL V2 state saved by the Standalone, by korvel-state or by --save-state (without --lv2)"
        expected_clap = "expected a KORVEL V2 state saved by the Standalone, by korvel-state or by --save-state --clap"
        refused = [
            (GOLDEN / "driven.vst3state", ["--lv2"], "is a VST3 host's state, and the LV2 is loaded"),
            (GOLDEN / "driven.lv2state", [], "is an LV2 host's state, and the VST3 is loaded; " + expected_vst3),
            (GOLDEN / "driven.vst3state", ["--clap"], "is a VST3 host's state, and the CLAP is loaded; " + expected_clap),
            (GOLDEN / "driven.lv2state", ["--clap"], "is an LV2 host's state, and the CLAP is loaded; " + expected_clap),
            (text, [], "is not a KORVEL V2 state; " + expected_vst3),
            (text, ["--lv2"], "is not a KORVEL V2 state; expected a KORVEL V2 state saved by the Standalone, by korvel-state or by --save-state --lv2"),
            (text, ["--clap"], "is not a KORVEL V2 state; " + expected_clap),
            (empty, [], "is empty"),
            (empty, ["--clap"], "is empty"),
            (other, [], "is not a KORVEL V2 state"),
            (other, ["--clap"], "is not a KORVEL V2 state"),
            (other_vst3, [], "is a VST3 state of another plug-in"),
            (deep, ["--lv2"], "is not a KORVEL V2 state"),
            (self.path, [], "is a folder"),
        ]
        # JUCE's base64 reader allocates the size before the dot first: 2^64 bytes for "-1".
        for size in ("-1", "4294967296", "99999999999999999999", "1000"):
            vst3 = self.path / f"size {size}.vst3state"
            vst3.write_bytes(block(f'<?xml version="1.0"?> <VST3PluginState><IComponent>{size}.AAAA</IComponent></VST3PluginState>'))
            lv2 = self.path / f"size {size}.lv2state"
            lv2.write_text(re.sub(r'(:StateString> )"[^"]*"', rf'\1"{size}.AAAA"', (GOLDEN / "driven.lv2state").read_text()))
            refused += [(vst3, [], "is a VST3 state whose saved block is damaged"),
                        (lv2, ["--lv2"], "is an LV2 state whose saved block is damaged")]
        # A size the state cannot hold once made JUCE's wrapper read from a wild pointer
        # (0x7fff0000: SIGSEGV), or read past the state unnoticed (100000); one byte too many
        # leaves no room for the zero word before the private data.
        just_over = len((GOLDEN / "driven.block").read_bytes()) + 1
        for size, private in [(0x7FFF0000, b""), (100000, b""), (2**64 - 1, b""), (just_over, b"")]:
            damaged = self.path / f"tail {size}.state"
            damaged.write_bytes(with_tail(size, private))
            wrapped = self.path / f"tail {size}.vst3state"
            wrapped.write_bytes(block('<?xml version="1.0"?> <VST3PluginState><IComponent>'
                                      + juce_base64(damaged.read_bytes()).decode() + "</IComponent></VST3PluginState>"))
            refused += [(damaged, [], "is a KORVEL V2 state whose last part, written by the VST3, is damaged"),
                        (damaged, ["--clap"], "is a KORVEL V2 state whose last part, written by the VST3, is damaged"),
                        (wrapped, [], "is a KORVEL V2 state whose last part, written by the VST3, is damaged")]
        out = self.path / "refused.wav"
        for state, options, message in refused:
            with self.subTest(state=state.name, options=options):
                self.assert_refused(self.run_render(self.file("in.wav"), out, "--state", state, *options), message, out)

    def test_states_that_are_not_strict_utf8_are_refused(self):
        # Each of these once made the state reader write past a buffer; as the plug-in's own
        # block, and inside each format's host state, each is refused with one line.
        def text(in_value, tail=0, note=b"x"):
            return (b'<?xml version="1.0" encoding="UTF-8"?> <Parameters><PARAM id="gain" value="60.0' + in_value
                    + b"A" * tail + b'" note="' + note + b'"/><PARAM id="trim" value="-6.0"/></Parameters>')

        def block(data):
            return b"VC2!" + struct.pack("<I", len(data) + 1) + data + b"\0"

        def vst3_state(inner):
            return block(b'<?xml version="1.0"?> <VST3PluginState><IComponent>' + juce_base64(inner)
                         + b"</IComponent></VST3PluginState>")

        def lv2_state(inner):
            golden = (GOLDEN / "driven.lv2state").read_bytes()
            start = golden.index(b':StateString> "') + len(b':StateString> "')
            return golden[:start] + juce_base64(inner) + golden[golden.index(b'"', start):]

        bad = [(b"\xc0\x80", 0), (b"\xc0\x80", 16), (b"\xc0\x80", 200000), (b"\xe0\x80\x80", 200000),
               (b"\xf0\x80\x80\x80", 200000), (b"\xc1\xbf", 16), (b"\xed\xa0\x80", 16), (b"\xf4\x90\x80\x80", 16), (b"\0", 16)]
        out = self.path / "refused.wav"
        state = self.path / "crafted.state"
        for in_value, tail in bad:
            for wrap, options in [(block, []), (block, ["--lv2"]), (block, ["--clap"]), (lambda t: vst3_state(block(t)), []),
                                  (lambda t: lv2_state(block(t)), ["--lv2"]), (lambda t: t, [])]:
                with self.subTest(bytes=in_value, tail=tail, options=options):
                    state.write_bytes(wrap(text(in_value, tail)))
                    result = self.run_render(self.file("in.wav", tone(0.05)), out, "--state", state, *options)
                    self.assert_refused(result, "state", out)

        # Real multi-byte characters load.
        state.write_bytes(block(text(b"", note="für, €, 𝄞".encode())))
        y = self.render(tone(0.05), "--state", state)
        np.testing.assert_array_equal(y, self.render(tone(0.05), "--gain", "60", "--trim", "-6"))

    def test_only_the_files_asked_for_are_ever_written_or_removed(self):
        x = tone(0.1)
        src = self.file("in.wav", x)
        out = self.path / "out.wav"
        state = self.path / "settings.state"
        hidden_input = self.file(".tmp-x.wav", x)
        users_own = self.path / ".tmp-out.wav"
        not_a_folder = self.file("plain.wav", x)

        def contents():
            return {p.name: p.read_bytes() for p in self.path.iterdir() if p.is_file()}

        refused = [
            ([src, out, "--save-state", src], "--save-state would overwrite the input"),
            ([src, out, "--save-state", out], "--save-state and OUT are the same file"),
            ([src, out, "--save-state", self.path / "nowhere" / "s.state"], "no folder"),
            ([src, out, "--save-state", not_a_folder / "s.state"], "no folder"),
            ([src, out, "--save-state", self.path], "is a folder"),
            ([src, out, "--save-state", "/proc/korvel.state"], "cannot write in /proc"),
            ([src, Path("/proc/out.wav")], "cannot write in /proc"),
            ([src, out, "--gain", "55"], "--gain"),
        ]
        for args, message in refused:
            self.file("in.wav", x)
            out.write_bytes(b"an earlier render")
            users_own.write_bytes(b"the user's own file")
            before = contents()
            with self.subTest(args=[str(a) for a in args[2:]]):
                result = self.run_render(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(contents(), before)

        # A hidden input whose name an earlier version took for its temporary file renders whole.
        out.unlink()
        result = self.run_render(hidden_input, self.path / "x.wav", "--save-state", state)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(hidden_input.read_bytes(), src.read_bytes())
        self.assertGreater(len(wavfile.read(self.path / "x.wav")[1]), 0)
        self.assertTrue(state.read_bytes().startswith(b"VC2!"))
        self.assert_no_leftovers()

    def test_an_interrupted_render_leaves_the_files_as_they_were(self):
        # Long enough to be stopped in the middle: two minutes at 4x oversampling, small blocks.
        src = self.file("long.wav", tone(120.0, channels=1))
        out = self.path / "out.wav"
        state = self.path / "settings.state"
        for signal_number in (2, 15):  # SIGINT (Ctrl-C) and SIGTERM
            out.write_bytes(b"an earlier render")
            state.write_bytes(b"an earlier state")
            with self.subTest(signal=signal_number):
                process = subprocess.Popen([RENDER, src, out, "--oversampling", "4x", "--block", "4", "--save-state", state],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(100):  # until it writes
                    if any(p.name.startswith(".") for p in self.path.iterdir()):
                        break
                    time.sleep(0.05)
                time.sleep(0.3)
                process.send_signal(signal_number)
                process.communicate(timeout=60)
                self.assertEqual(process.returncode, -signal_number)
                self.assertEqual(out.read_bytes(), b"an earlier render")
                self.assertEqual(state.read_bytes(), b"an earlier state")
                self.assertEqual(sorted(p.name for p in self.path.iterdir()), ["long.wav", "out.wav", "settings.state"])

    def test_other_input_formats(self):
        for suffix in ["aiff", "flac", "wav"]:
            with self.subTest(format=suffix):
                src = self.path / f"tone.{suffix}"
                subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(src), "synth", "0.2", "sine", "440"], check=True)
                out = self.path / f"tone-{suffix}.wav"
                result = self.run_render(src, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                rate, y, _ = wavfile.read(out)
                self.assertEqual((rate, len(y)), (44100, 8820))
                self.assertIn("LED", result.stdout)

    def test_errors_are_refused_with_a_clear_line(self):
        good = self.file("good.wav", tone(0.1))
        six = self.file("six.wav", np.zeros((100, 6)))
        junk = self.path / "junk.wav"
        junk.write_bytes(b"not audio at all")
        link = self.path / "link.wav"
        os.symlink(good, link)
        out = self.path / "out.wav"
        junk_clap = self.path / "junk.clap"
        junk_clap.write_bytes(b"not a library")
        # A library, but not a CLAP: the VST3's binary under a CLAP's name.
        not_clap = self.path / "vst3-binary.clap"
        shutil.copy(next(Path(RENDER).resolve().parent.parent.glob("Korvel_artefacts/*/VST3/KORVEL V2.vst3/Contents/*/KORVEL V2.so")), not_clap)

        cases = [
            ([self.path / "missing.wav", out], 2, "no such file"),
            ([junk, out], 2, "cannot read"),
            ([six, out], 2, "6 channels"),
            ([good, out, "--drive", "3"], 2, "unknown option --drive"),
            ([good, out, "--gain", "55"], 2, "--gain must be 10, 20, 30, 40, 50, 60, 70 or 80"),
            ([good, out, "--trim", "13"], 2, "from -48 to 12"),
            ([good, out, "--trim", "loud"], 2, "from -48 to 12"),
            ([good, out, "--phase", "maybe"], 2, "on or off"),
            ([good, out, "--oversampling", "8x"], 2, "off, 2x or 4x"),
            ([good, out, "--format", "16"], 2, "--format must be 24 or float"),
            ([good, out, "--block", "0"], 2, "--block must be a whole number"),
            ([good, out, "--gain"], 2, "--gain needs a value"),
            ([good], 2, "give an input and an output"),
            ([good, good], 2, "would overwrite the input"),
            ([good, link], 2, "would overwrite the input"),
            ([good, out, "--plugin", self.path / "nothing.vst3"], 1, "no plug-in at"),
            ([good, out, "--state", self.path / "nothing.state"], 2, "cannot read the state file"),
            ([self.path, out], 2, "is a folder, not an audio file"),
            (["", out], 2, "no input file"),
            ([good, ""], 2, "no output file"),
            (["-", out], 2, '"-" (standard input or output) is not supported'),
            ([good, "-"], 2, '"-" (standard input or output) is not supported'),
            ([good, self.path / "no-folder" / "out.wav"], 2, "no folder " + str(self.path / "no-folder")),
            ([good, self.path / "out.mp3"], 2, "OUT must end in .wav, .aiff, .aif or .flac"),
            ([good, self.path / "out"], 2, "OUT must end in .wav, .aiff, .aif or .flac"),
            ([good, self.path / "out.aiff", "--format", "float"], 2, "--format float needs a .wav OUT"),
            ([good, self.path / "out.flac", "--format=float"], 2, "--format float needs a .wav OUT"),
            ([good, out, "--lv2=yes"], 2, "--lv2 takes no value"),
            ([good, out, "--clap=yes"], 2, "--clap takes no value"),
            ([good, out, "--clap", "--lv2"], 2, "--lv2 and --clap each name the format to load: give one of them"),
            ([good, out, "--plugin", junk_clap], 1, f"could not load {junk_clap}: file too short"),
            ([good, out, "--plugin", not_clap], 1, f"{not_clap} is not a CLAP: it has no clap_entry"),
            ([good, out, "--gain=55"], 2, "--gain must be 10"),
        ]
        for args, code, message in cases:
            with self.subTest(args=[str(a) for a in args]):
                self.assert_refused(self.run_render(*args), message, out, code)
                self.assertFalse((Path.cwd() / "-").exists())
        self.assertEqual(wavfile.read(good)[1].shape, (4800, 2))

    def test_a_folder_is_never_replaced_by_the_output(self):
        good = self.file("good.wav", tone(0.1))
        empty, full = self.path / "empty.wav", self.path / "full"
        empty.mkdir()
        full.mkdir()
        (full / "keep.txt").write_text("mine")
        for folder in (empty, full):
            with self.subTest(folder=folder.name):
                result = self.run_render(good, folder)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"{folder} is a folder", result.stderr)
                self.assertTrue(folder.is_dir())
        self.assertEqual((full / "keep.txt").read_text(), "mine")

    @unittest.skipIf(os.geteuid() == 0, "root reads and writes whatever the permissions say")
    def test_permission_problems_give_the_systems_reason(self):
        locked = self.file("locked.wav", tone(0.1))
        locked.chmod(0)
        result = self.run_render(locked, self.path / "out.wav")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("Permission denied", result.stderr)
        shut = self.path / "shut"
        shut.mkdir(mode=0o500)
        result = self.run_render(self.file("good.wav", tone(0.1)), shut / "out.wav")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("Permission denied", result.stderr)

    def test_options_with_an_equals_sign(self):
        x = tone(0.1)
        np.testing.assert_array_equal(self.render(x, "--trim=-6", "--gain=50", "--oversampling=2x"),
                                      self.render(x, "--trim", "-6", "--gain", "50", "--oversampling", "2x"))

    def test_output_type_follows_the_extension(self):
        src = self.file("in.wav", tone(0.1))
        for name, encoding in [("out.aiff", "Signed Integer PCM"), ("out.AIF", "Signed Integer PCM"), ("out.flac", "FLAC"),
                               ("out.wav", "Signed Integer PCM")]:
            with self.subTest(output=name):
                out = self.path / name
                result = self.run_render(src, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                info = subprocess.run(["soxi", str(out)], capture_output=True, text=True, check=True).stdout
                self.assertIn("24-bit", info)
                self.assertIn(encoding, info)
                self.assertIn("Sample Rate    : 48000", info)

    def test_clipping_integer_output_is_never_silent(self):
        src = self.file("loud.wav", tone(0.5, amplitude=1.0))
        out = self.path / "out.wav"
        result = self.run_render(src, out, "--gain", "50", "--trim", "12")
        self.assertEqual(result.returncode, 0, result.stderr)
        warning = result.stderr.strip().splitlines()
        self.assertEqual(len(warning), 1, result.stderr)
        self.assertRegex(warning[0], r"^korvel-render: warning: \d+ samples clipped in the WAV output \(out peak 11\.\d dBFS\); "
                                     r"--format float keeps them whole$")
        clipped = int(warning[0].split()[2])
        self.assertGreater(clipped, len(tone(0.5)))  # most of both channels
        self.assertIn("dBFS, clipped;", result.stdout)
        # Float output keeps what integer output cannot, and says nothing.
        result = self.run_render(src, out, "--gain", "50", "--trim", "12", "--format", "float")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertNotIn("clipped", result.stdout)
        self.assertGreater(np.abs(wavfile.read(out)[1]).max(), 3.0)

    def test_float_output_has_the_header_readers_expect(self):
        for channels in (1, 2):
            with self.subTest(channels=channels):
                src = self.file(f"in{channels}.wav", tone(0.1, channels=channels, amplitude=0.1))
                out = self.path / f"out{channels}.wav"
                self.assertEqual(self.run_render(src, out, "--format", "float").returncode, 0)
                data = out.read_bytes()
                fmt = data.index(b"fmt ")
                size, tag, cb_size = struct.unpack("<IH", data[fmt + 4:fmt + 10]) + struct.unpack("<H", data[fmt + 24:fmt + 26])
                self.assertEqual((size, tag, cb_size), (18, 3, 0))
                fact = data.index(b"fact")
                self.assertEqual(struct.unpack("<II", data[fact + 4:fact + 12]), (4, 4800))
                sox = subprocess.run(["sox", str(out), "-n"], capture_output=True, text=True)
                self.assertEqual((sox.returncode, sox.stderr), (0, ""))
                self.assertEqual(wavfile.read(out)[1].shape, (4800, channels))

    def test_summary_names_the_plugin_that_rendered(self):
        src = self.file("in.wav", tone(0.1))
        for options, format_name, bundle in [([], "VST3", "KORVEL V2.vst3"), (["--lv2"], "LV2", "KORVEL V2.lv2"),
                                             (["--clap"], "CLAP", "KORVEL V2.clap")]:
            with self.subTest(format=format_name):
                result = self.run_render(src, self.path / "out.wav", *options)
                last = result.stdout.strip().splitlines()[-1]
                self.assertRegex(last, rf"^rendered by KORVEL V2( 2\.0\.0)? \({format_name}\) from /.*/{bundle}$")

    def test_a_moved_build_finds_its_own_plugins(self):
        # The build tree's layout, somewhere else: korvel-render must find the bundles beside
        # itself there, not where it was built.
        build = Path(RENDER).resolve().parent.parent
        moved = self.path / "moved"
        (moved / "cli").mkdir(parents=True)
        shutil.copy2(RENDER, moved / "cli")
        for bundle in build.glob("Korvel_artefacts/*/*/KORVEL V2.*"):
            if bundle.is_dir():
                shutil.copytree(bundle, moved / bundle.relative_to(build), symlinks=True)
            else:  # the CLAP is one file
                (moved / bundle.relative_to(build)).parent.mkdir(parents=True)
                shutil.copy2(bundle, moved / bundle.relative_to(build))
        src = self.file("in.wav", tone(0.1))

        def render_moved(*options):
            result = subprocess.run([moved / "cli" / "korvel-render", src, self.path / "out.wav", *options],
                                    capture_output=True, text=True, timeout=120, env={**os.environ, "HOME": str(self.path)})
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout.strip()

        for options, bundle in [([], "VST3/KORVEL V2.vst3"), (["--lv2"], "LV2/KORVEL V2.lv2"), (["--clap"], "CLAP/KORVEL V2.clap")]:
            with self.subTest(bundle=bundle):
                stdout = render_moved(*options)
                self.assertIn(f" from {moved}/Korvel_artefacts/", stdout)
                self.assertTrue(stdout.endswith(bundle), stdout)

        # With none beside it, the user's own CLAP (a file, not a bundle) is the next place.
        users = self.path / ".clap" / "KORVEL V2.clap"
        users.parent.mkdir()
        next(moved.glob("Korvel_artefacts/*/CLAP/KORVEL V2.clap")).rename(users)
        self.assertTrue(render_moved("--clap").endswith(f" from {users}"))

    def sox_file(self, name, seconds=1.0, channels=2):
        p = self.path / name
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", str(channels), "-b", "16", str(p), "synth", str(seconds), "sine", "440", "vol", "0.5"], check=True)
        return p.read_bytes()

    def test_hostile_files_are_refused_with_one_line(self):
        wav = wav_bytes()
        aiff = self.sox_file("tone.aiff")
        flac = self.sox_file("tone.flac")
        comm = aiff.index(b"COMM") + 8  # channels (16 bits), frames (32), bits (16), rate (80)

        cases = [
            ("empty.wav", b"", "not a WAV, AIFF or FLAC file"),
            ("header-only.wav", wav[:44], "holds no audio (its header promises 48000 frames)"),
            ("cut-in-header.wav", wav[:30], "a damaged WAV file"),
            ("no-format-chunk.wav", b"RIFF" + struct.pack("<I", 12) + b"WAVEdata" + struct.pack("<I", 0), "no channel count found"),
            ("no-channels.wav", wav_bytes(channels=0), "has 0 channels"),
            ("many-channels.wav", wav_bytes(channels=65535, frames=1), "has 65535 channels"),
            ("rate-zero.wav", wav_bytes(rate=0), "no sample rate"),
            ("seven-bit.wav", wav_bytes(bits=7), "7-bit samples"),
            ("header-only.aiff", aiff[:aiff.index(b"SSND") + 16], "holds no audio"),
            ("no-channels.aiff", aiff[:comm] + b"\0\0" + aiff[comm + 2:], "has 0 channels"),
            ("many-channels.aiff", aiff[:comm] + b"\xff\xff" + aiff[comm + 2:], "has 65535 channels"),
            ("huge-samples.aiff", aiff[:comm + 6] + b"\xff\x18" + aiff[comm + 8:], "has 65304-bit samples"),
            ("header-only.flac", flac[:42], "holds no audio (its header promises 48000 frames)"),
            ("cut-in-header.flac", flac[:20], "a damaged FLAC file"),
        ]
        out = self.path / "out.wav"
        for name, data, message in cases:
            with self.subTest(file=name):
                src = self.path / name
                src.write_bytes(data)
                self.assert_refused(self.run_render(src, out), message, out)

    def test_metadata_sized_beyond_the_file_is_refused_before_anything_is_allocated(self):
        # JUCE's readers allocate these chunks by the size they state: up to 4 GiB for a file of
        # a few kilobytes (fuzzing found it).
        def claiming(name, size, big_endian=False):
            return name + struct.pack(">I" if big_endian else "<I", size) + b"\0" * 16

        aiff = self.sox_file("tone.aiff")
        cases = [(name + ".wav", wav_bytes() + claiming(name.encode().ljust(4), size))
                 for name, size in (("smpl", 0x74640000), ("smpl", 0xFFFFFFFF), ("bext", 0xFFFFFFF0), ("cue", 0x80000000), ("inst", 0xFFFFFFFF))]
        cases.append(("INST.aiff", aiff + claiming(b"INST", 0xFFFFFFF0, big_endian=True)))
        # JUCE's WAV reader reads a list of labels until its stated end, for ever past the file's.
        cases.append(("LIST.wav", wav_bytes() + b"LIST" + struct.pack("<I", 100000) + b"adtl" + b"labl" + struct.pack("<II", 8, 1) + b"abc\0"))
        out = self.path / "out.wav"
        for name, data in cases:
            with self.subTest(file=name):
                src = self.path / name
                src.write_bytes(data)
                chunk = name.split(".")[0]
                self.assert_refused(self.run_render(src, out), f'its "{chunk}" chunk runs past the end of the file', out)

    def test_a_chunk_counting_more_entries_than_it_holds_is_refused(self):
        # JUCE's AIFF reader loops over marker and comment entries by the count their chunk
        # states, reading on past it: 64 513 notes in 26 bytes took seconds of a sanitizer build.
        def chunk(name, body):
            return name + struct.pack(">I", len(body)) + body + b"\0" * (len(body) & 1)

        def aiff_with(extra):
            aiff = self.sox_file("tone.aiff")
            body = aiff[12:] + extra
            return b"FORM" + struct.pack(">I", 4 + len(body)) + b"AIFF" + body

        note = struct.pack(">IHH", 0, 1, 4) + b"note"
        marker = struct.pack(">HIB", 1, 0, 3) + b"cue"
        cases = [
            ("comt-64513-in-26.aiff", chunk(b"COMT", struct.pack(">H", 64513) + b"\0" * 24), 'its "COMT" chunk counts more entries'),
            ("comt-2-holding-1.aiff", chunk(b"COMT", struct.pack(">H", 2) + note), 'its "COMT" chunk counts more entries'),
            ("mark-65535-in-8.aiff", chunk(b"MARK", struct.pack(">H", 65535) + b"\0" * 6), 'its "MARK" chunk counts more entries'),
            ("comt-1.aiff", chunk(b"COMT", struct.pack(">H", 1) + note), None),
            ("mark-1.aiff", chunk(b"MARK", struct.pack(">H", 1) + marker), None),
        ]
        out = self.path / "out.wav"
        for name, extra, message in cases:
            with self.subTest(file=name):
                src = self.path / name
                src.write_bytes(aiff_with(extra))
                result = self.run_render(src, out)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    out.unlink()
                else:
                    self.assert_refused(result, message, out)

    def test_arguments_and_home_that_are_not_utf8_are_refused_with_one_line(self):
        # A file name on Linux is any bytes; JUCE's strings write past their buffers on some.
        src = self.file("in.wav", np.zeros((480, 1), np.float32))
        out = self.path / "out.wav"
        names = [b"in\xc0\x80" + b"a" * 64, b"\xff.wav", b"\xed\xa0\x80.wav"]
        tool = Path(RENDER).resolve().with_name("korvel-state")
        for name in names:
            for program, args in [(RENDER, [name, bytes(out)]), (RENDER, [bytes(src), name]), (RENDER, [bytes(src), bytes(out), b"--state", name]),
                                  (tool, [name])]:
                with self.subTest(program=Path(program).name, args=args):
                    result = subprocess.run([program, *args], capture_output=True, timeout=60, cwd=self.path)
                    lines = result.stderr.decode(errors="replace").strip().splitlines()
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("is not UTF-8 text", lines[0])
                    self.assertFalse(out.exists())
        result = subprocess.run([RENDER, src, out], capture_output=True, timeout=60, env={**os.environ, "HOME": b"/tmp/\xc0\x80"})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"HOME is not UTF-8 text", result.stderr)

    def test_a_folder_or_a_link_named_with_an_overlong_zero_is_harmless(self):
        # The current folder and argv[0] become JUCE strings before any check of ours: its UTF-8
        # copy once overran the heap on C0 80 ("malloc(): corrupted top size", a SIGSEGV, "double
        # free or corruption"). Such names are any file's on Linux: they render.
        # (A name going on after the two bytes: a short one overran into slack the allocator left.)
        odd = Path(os.fsdecode(bytes(self.path) + b"/songs \xc0\x80" + b"a" * 64))
        odd.mkdir()
        wavfile.write_float(odd / "in.wav", RATE, tone(0.1))
        link = Path(os.fsdecode(bytes(self.path) + b"/korvel-render \xc0\x80" + b"a" * 64))
        link.symlink_to(Path(RENDER).resolve())
        vst3 = next(Path(RENDER).resolve().parent.parent.glob("Korvel_artefacts/*/VST3/KORVEL V2.vst3"))
        tool = Path(RENDER).resolve().with_name("korvel-state")
        runs = [(RENDER, ["in.wav", "out.wav"], "out.wav"), (tool, ["out.state", "--gain", "60"], "out.state"),
                (link, ["in.wav", "linked.wav", "--plugin", vst3], "linked.wav")]
        for program, args, made in runs:
            with self.subTest(program=str(program)):
                result = subprocess.run([program, *map(str, args)], cwd=odd, capture_output=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue((odd / made).is_file())

    def test_what_fuzzing_found_is_refused_with_one_line(self):
        # Each input once made JUCE or korvel-render misbehave; a sanitizer build turns a
        # relapse into a failure here.
        expected = {"audio-extensible-wav-declaring-17922-channels": "has 17922 channels",
                    "audio-rf64-data-sized-by-ds64-before-17922-channels": "has 17922 channels",
                    "audio-70000-chunks-before-17922-channels": "has 17922 channels",
                    "audio-smpl-chunk-claiming-2-gib": 'its "smpl" chunk runs past the end of the file',
                    "audio-aiff-of-65304-bit-samples-never-ends-its-read": "has 65304-bit samples",
                    "audio-aiff-comt-counting-64513-notes-in-26-bytes": 'its "COMT" chunk counts more entries',
                    "audio-wav-label-list-past-the-end-never-ends-its-read": 'its "LIST" chunk runs past the end of the file',
                    "audio-second-fmt-chunk-cut-short-stating-14637-channels": "has 14637 channels"}
        found = sorted((Path(__file__).resolve().parents[1] / "fuzz" / "regressions").glob("audio-*"))
        self.assertTrue(found)
        out = self.path / "out.wav"
        for src in found:
            with self.subTest(file=src.name):
                out.unlink(missing_ok=True)
                result = self.run_render(src, out)
                self.assert_rendered_or_refused(result, out)
                self.assertIn(expected.get(src.name, ""), result.stderr)
                out.unlink(missing_ok=True)

    def test_a_file_cut_short_renders_what_it_holds_and_says_so(self):
        wav = wav_bytes()
        aiff = self.sox_file("whole.aiff")
        flac = self.sox_file("whole.flac")
        cases = [
            # A copy cut in half: the header still promises a second.
            ("half.wav", wav[:44 + RATE], RATE // 2),
            ("half.aiff", aiff[:len(aiff) - RATE * 2], RATE // 2),
            ("half.flac", flac[:len(flac) // 2], None),
            # A data size of 4 GiB over a few frames.
            ("huge-size.wav", wav_bytes(frames=1000, data_size=0xFFFFFFFF), 1000),
        ]
        for name, data, held in cases:
            with self.subTest(file=name):
                src, out = self.path / name, self.path / ("out-" + name + ".wav")
                src.write_bytes(data)
                result = self.run_render(src, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                frames = len(wavfile.read(out)[1])
                if held is not None:
                    self.assertEqual(frames, held)
                self.assertLess(frames, 0x7FFFFFFF // 2 if name.startswith("huge") else RATE)
                self.assertGreater(frames, 0)
                warning = result.stderr.strip().splitlines()
                self.assertEqual(len(warning), 1, result.stderr)
                self.assertIn(f"is cut short: its header promises", warning[0])
                self.assertIn(f"it holds {frames}", warning[0])
                self.assertIn(f"input cut short: {frames} of", result.stdout)

    def test_random_byte_flips_in_the_header_never_crash_or_hang(self):
        rng = random.Random(13)
        originals = {"wav": wav_bytes(frames=4800), "aiff": self.sox_file("flip.aiff", 0.1), "flac": self.sox_file("flip.flac", 0.1)}
        out = self.path / "out.wav"
        for trial in range(60):
            suffix = ["wav", "aiff", "flac"][trial % 3]
            data = bytearray(originals[suffix])
            for _ in range(rng.randint(1, 4)):
                data[rng.randrange(min(64, len(data)))] = rng.randrange(256)
            src = self.path / f"flipped.{suffix}"
            src.write_bytes(bytes(data))
            with self.subTest(trial=trial, file=suffix):
                result = self.run_render(src, out)  # times out after 120 s
                self.assert_rendered_or_refused(result, out)
                out.unlink(missing_ok=True)

    def test_help_and_the_man_page_list_every_option(self):
        result = self.run_render("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: korvel-render IN OUT", result.stdout)
        options = [line.split()[0] for line in result.stdout.splitlines() if line.startswith("  --")]
        self.assertIn("--trim", options)
        # help2man makes an item of each option line: the option and its argument, no more.
        page = Path(RENDER).with_name("korvel-render.1").read_text().splitlines()
        items = [page[i + 1] for i, line in enumerate(page) if line == ".TP"]
        plain = [item.replace("\\fB", "").replace("\\fR", "").replace("\\-", "-") for item in items]
        self.assertEqual([item.split()[0] for item in plain], options)
        self.assertIn("--trim DB", plain)
        self.assertTrue(all(len(item.split()) <= 2 for item in plain), plain)


class StateToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = Path(self.dir.name)
        self.tool = Path(RENDER).resolve().with_name("korvel-state")

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args):
        return subprocess.run([self.tool, *map(str, args)], capture_output=True, text=True, timeout=60, cwd=self.path)

    def test_answers_help_and_version_and_never_overwrites_unasked(self):
        for option, text in [("--help", "usage: korvel-state OUT"), ("--version", "korvel-state 2.0.0")]:
            with self.subTest(option=option):
                result = self.run_tool(option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(text, result.stdout)
        self.assertEqual(list(self.path.iterdir()), [])

        out = self.path / "mine.state"
        out.write_bytes(b"keep me")
        result = self.run_tool(out, "--trim", "-3")
        self.assertEqual(result.returncode, 2)
        self.assertIn("exists; give --force to replace it", result.stderr)
        self.assertEqual(out.read_bytes(), b"keep me")

        self.assertEqual(self.run_tool(out, "--force", "--gain", "60", "--trim", "-3.4", "--phase", "1", "--power", "1",
                                       "--oversampling", "1").returncode, 0)
        self.assertEqual(out.read_bytes(), (GOLDEN / "driven.block").read_bytes())

        for args, message in [([self.path / "new.state", "--trim", "13"], "--trim must be a number from -48 to 12"),
                              ([self.path / "new.state", "--drive", "1"], "unknown option --drive"),
                              ([], "give an output file")]:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.path / "new.state").exists())


if __name__ == "__main__":
    RENDER = sys.argv.pop(1)
    unittest.main(verbosity=2)
