#!/usr/bin/python3
"""The LV2 driven through its control ports alone, as Audacity, pedalboard and command-line hosts
drive it (lv2-control-host, on liblilv, no JUCE), against the VST3 rendered by korvel-render.

    test_lv2_control_ports.py LV2_CONTROL_HOST KORVEL_RENDER LV2_BUNDLE VST3_BUNDLE

Exits 77 (skipped) when one of the two programs is missing.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts" / "lib"))
import wavfile  # noqa: E402

HOST = RENDER = LV2 = VST3 = None
RATE = 48000
BLOCK = 512
# Zeros after the input, more than any latency the plug-in reports, so that a delayed output
# can be read back whole.
TAIL = 256
TOLERANCE = 2e-6

# Settings in korvel-render's words and the control-port values that say the same.
OVERSAMPLING = {"off": 0, "2x": 1, "4x": 2}
SWITCH = {"off": 0, "on": 1}


def as_ports(settings):
    ports = {}
    for name, value in settings.items():
        if name == "oversampling":
            ports[name] = OVERSAMPLING[value]
        elif name in ("phase", "power"):
            ports[name] = SWITCH[value]
        else:
            ports[name] = value
    return ports


def test_signal(frames, rate=RATE, seed=3):
    """Stereo with different channels (a swap shows), loud enough to drive the saturation, with
    an offset for the DC blocker and noise for the oversamplers' whole band."""
    t = np.arange(frames) / rate
    noise = np.random.default_rng(seed).standard_normal((frames, 2)) * 0.02
    left = 0.5 * np.sin(2 * np.pi * 110 * t) + 0.2 * np.sin(2 * np.pi * 2500 * t) + 0.05
    right = 0.3 * np.sin(2 * np.pi * 440 * t + 1.0) - 0.08
    return (np.stack([left, right], axis=1) + noise).astype(np.float32)


# 0.5 s: not a whole number of blocks, so the host's last block is a short one.
SIGNAL = test_signal(24000)


def sets(ports):
    """lv2-control-host's options that set the ports."""
    return [arg for name, value in ports.items() for arg in ("--set", f"{name}={value}")]


def max_diff(a, b):
    return float(np.max(np.abs(a.astype(np.float64) - b.astype(np.float64))))


class Lv2Harness:
    """Runs the LV2 in lv2-control-host and the VST3 in korvel-render; the figures are printed at
    the end. Shared with test_lv2_sessions.py."""
    figures = []
    vst3_cache = {}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = Path(cls.dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()
        print("\nfigures:", file=sys.stderr)
        for line in cls.figures:
            print("  " + line, file=sys.stderr)

    def note(self, text):
        self.figures.append(text)

    # --- the two ways to run the plug-in --------------------------------------------------
    def run_host(self, samples, *args, rate=RATE, block=BLOCK, int_bytes="4", env=None):
        """The raw output, the control ports as printed at the end, and (frame, latency) pairs."""
        src, out = self.path / "in.f32", self.path / "out.f32"
        out.unlink(missing_ok=True)
        np.ascontiguousarray(samples, dtype="<f4").tofile(src)
        result = subprocess.run([HOST, LV2, src, out, "--rate", str(rate), "--block", str(block),
                                 "--int-bytes", int_bytes, "--print-latency", *map(str, args)],
                                capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        ports, latencies = {}, []
        for line in result.stdout.splitlines():
            key, value = line.split()
            if key.isdigit():
                latencies.append((int(key), float(value)))
            else:
                ports[key] = float(value)
        return np.fromfile(out, "<f4").reshape(-1, 2), ports, latencies

    def lv2(self, samples, ports, **kwargs):
        """The LV2's output lined up with its input, as korvel-render lines the VST3's up, and
        the latency it reported."""
        padded = np.concatenate([samples, np.zeros((TAIL, 2), np.float32)])
        y, port_values, _ = self.run_host(padded, *sets(ports), **kwargs)
        latency = int(port_values["latency"])
        self.assertEqual(port_values["latency"], latency)
        self.assertLess(latency, TAIL)
        return y[latency:latency + len(samples)], latency

    def vst3(self, samples, settings, rate=RATE):
        """korvel-render's float output and the latency it compensated."""
        key = (hashlib.sha1(samples.tobytes()).hexdigest(), rate, tuple(sorted(settings.items())))
        if key not in self.vst3_cache:
            src, out = self.path / "in.wav", self.path / "out.wav"
            out.unlink(missing_ok=True)
            wavfile.write_float(src, rate, samples)
            options = [f"--{name}={value}" for name, value in settings.items()]
            result = subprocess.run([RENDER, src, out, "--plugin", VST3, "--format", "float", "--block", str(BLOCK), *options],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            latency = re.search(r"latency (\d+) samples \(compensated\)", result.stdout)
            self.assertIsNotNone(latency, result.stdout)
            got_rate, y, kind = wavfile.read(out)
            self.assertEqual((got_rate, kind), (rate, "float32"))
            self.vst3_cache[key] = (y.astype(np.float32), int(latency.group(1)))
        return self.vst3_cache[key]

    def assert_lv2_matches_vst3(self, label, ports, settings, rate=RATE, samples=SIGNAL, env=None):
        lv2_out, lv2_latency = self.lv2(samples, ports, rate=rate, env=env)
        vst3_out, vst3_latency = self.vst3(samples, settings, rate)
        diff = max_diff(lv2_out, vst3_out)
        self.note(f"{label}: max abs {diff:.3g}, latency LV2 {lv2_latency} / VST3 {vst3_latency}")
        self.assertEqual(lv2_latency, vst3_latency)
        self.assertLessEqual(diff, TOLERANCE)
        return lv2_out


class Lv2ControlPortsTest(Lv2Harness, unittest.TestCase):
    def test_every_setting_sounds_as_the_vst3(self):
        cases = [
            ({}, RATE),
            ({"gain": 10}, RATE),
            ({"gain": 30, "trim": -6}, RATE),
            ({"gain": 50, "trim": -48}, RATE),
            ({"gain": 80, "trim": 12}, RATE),
            ({"gain": 60, "phase": "on"}, RATE),
            ({"gain": 70, "power": "off"}, RATE),
            ({"gain": 40, "oversampling": "2x"}, RATE),
            ({"gain": 80, "trim": -3.4, "oversampling": "4x"}, RATE),
            ({"gain": 60, "power": "off", "oversampling": "4x"}, RATE),
            ({"gain": 70, "phase": "on", "oversampling": "2x"}, 44100),
            ({"gain": 20, "trim": 6.5, "oversampling": "4x"}, 96000),
        ]
        for settings, rate in cases:
            with self.subTest(settings=settings, rate=rate):
                samples = SIGNAL if rate == RATE else test_signal(rate // 2, rate)
                y = self.assert_lv2_matches_vst3(f"{settings} at {rate} Hz", as_ports(settings), settings, rate, samples)
                if settings.get("gain") == 10:
                    self.assertEqual(np.abs(y).max(), 0.0)
                else:
                    self.assertGreater(np.abs(y).max(), 1e-3)

    def test_host_bypass_and_freewheeling(self):
        # The host's bypass (lv2:enabled) keeps time as the power switch does; freewheeling
        # (an offline bounce) changes nothing in the sound.
        cases = [
            ("enabled 0", {"enabled": 0, "gain": 60, "oversampling": 1}, {"gain": 60, "power": "off", "oversampling": "2x"}),
            ("freeWheeling 1", {"freeWheeling": 1, "gain": 70, "oversampling": 2}, {"gain": 70, "oversampling": "4x"}),
        ]
        for label, ports, settings in cases:
            with self.subTest(label):
                self.assert_lv2_matches_vst3(label, ports, settings)

    def test_values_out_of_range_or_between_steps_act_as_the_vst3s(self):
        # The gain snaps to the nearest step of ten; everything else is held at its ends.
        cases = [
            ({"gain": 47}, {"gain": 50}),
            ({"gain": 44}, {"gain": 40}),
            ({"gain": 15}, {"gain": 20}),
            ({"gain": 0}, {"gain": 10}),
            ({"gain": -30}, {"gain": 10}),
            ({"gain": 500}, {"gain": 80}),
            ({"gain": 60, "trim": 100}, {"gain": 60, "trim": 12}),
            ({"gain": 60, "trim": -100}, {"gain": 60, "trim": -48}),
            ({"gain": 60, "oversampling": 1.4}, {"gain": 60, "oversampling": "2x"}),
            ({"gain": 60, "oversampling": 7}, {"gain": 60, "oversampling": "4x"}),
            ({"gain": 60, "oversampling": -1}, {"gain": 60, "oversampling": "off"}),
            ({"gain": 60, "phase": 0.7, "power": 5}, {"gain": 60, "phase": "on", "power": "on"}),
            # A toggle is on above zero, as LV2 defines it, not from JUCE's one half.
            ({"gain": 60, "phase": 0.3}, {"gain": 60, "phase": "on"}),
            ({"gain": 60, "power": 0.2}, {"gain": 60, "power": "on"}),
            ({"gain": 60, "power": 0, "phase": -1}, {"gain": 60, "power": "off"}),
        ]
        for ports, settings in cases:
            with self.subTest(ports=ports):
                self.assert_lv2_matches_vst3(f"LV2 {ports} as VST3 {settings}", ports, settings)

        # No VST3 host can send these; a buggy LV2 host can, and they must not reach the audio.
        y, _ = self.lv2(SIGNAL, {"gain": "nan", "trim": "inf", "oversampling": "-inf"})
        self.assertTrue(np.isfinite(y).all())

    def test_block_length_options_of_either_size_or_none(self):
        # Audacity hands maxBlockLength over as an 8-byte integer; a bare host offers none. Blocks
        # longer than the plug-in prepared for (it guesses without the option, and holds no more
        # than 8192 frames either way) must come out as if the host had sent them in pieces.
        ports = {"gain": 60, "oversampling": 1}
        reference, _, _ = self.run_host(SIGNAL, *sets(ports), int_bytes="4")
        cases = [("8", BLOCK, []), ("none", BLOCK, []), ("8", 10240, []), ("none", 8192, []), ("8", BLOCK, ["--in-place"])]
        for int_bytes, block, extra in cases:
            with self.subTest(int_bytes=int_bytes, block=block, extra=extra):
                y, _, _ = self.run_host(SIGNAL, *sets(ports), *extra, int_bytes=int_bytes, block=block)
                diff = max_diff(y, reference)
                self.note(f"int-bytes {int_bytes}, block {block} {' '.join(extra)}: max abs {diff:.3g} against 4-byte, block {BLOCK}")
                if block == BLOCK:
                    np.testing.assert_array_equal(y, reference)
                else:
                    self.assertLessEqual(diff, TOLERANCE)

    def test_inputs_sharing_an_outputs_buffer(self):
        # LV2 lets a host give an input the buffer of any output, not only its own channel's: the
        # first channel's output must not overwrite the second's input before it is read.
        ports = {"gain": 60, "oversampling": 1}
        reference, _, _ = self.run_host(SIGNAL, *sets(ports))
        for shared in [["in2=out1"], ["in1=out2"], ["in1=out2", "in2=out1"]]:
            with self.subTest(shared=shared):
                y, _, _ = self.run_host(SIGNAL, *sets(ports), *(a for s in shared for a in ("--share", s)))
                self.note(f"{' '.join(shared)}: max abs {max_diff(y, reference):.3g} against buffers of their own")
                np.testing.assert_array_equal(y, reference)

    def test_a_second_channel_left_unconnected(self):
        # A mono track: some hosts connect no second output (Ardour's strict I/O), or no second
        # input. The first channel is processed as in stereo; a missing input is silence.
        ports = {"gain": 60, "oversampling": 1}
        stereo, _, _ = self.run_host(SIGNAL, *sets(ports))
        silent_right = SIGNAL.copy()
        silent_right[:, 1] = 0.0
        with_silence, _, _ = self.run_host(silent_right, *sets(ports))
        for which, expected in [("out2", stereo[:, :1]), ("in2", with_silence)]:
            with self.subTest(unconnected=which):
                y, _, _ = self.run_host(SIGNAL, *sets(ports), "--unconnected", which)
                self.note(f"{which} unconnected: max abs {max_diff(y[:, :expected.shape[1]], expected):.3g}")
                np.testing.assert_array_equal(y[:, :expected.shape[1]], expected)

    def test_an_impossible_rate_is_refused_at_instantiation(self):
        src, out = self.path / "in.f32", self.path / "out.f32"
        np.ascontiguousarray(SIGNAL[:512], dtype="<f4").tofile(src)
        for rate in ["1", "999"]:
            with self.subTest(rate=rate):
                result = subprocess.run([HOST, LV2, src, out, "--rate", rate], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("instantiating", result.stderr)

    def test_a_port_change_takes_effect_from_its_block(self):
        at = 4096
        latency = {os: self.vst3(SIGNAL, {"oversampling": os})[1] for os in OVERSAMPLING}
        cases = [
            ({"gain": 20}, {"gain": 60}),
            ({"oversampling": 0}, {"oversampling": 1}),
            ({"gain": 20, "oversampling": 0}, {"gain": 60, "oversampling": 1}),
            ({"gain": 40, "oversampling": 2}, {"gain": 40, "oversampling": 0}),
            ({"gain": 50, "power": 1}, {"gain": 50, "power": 0}),
        ]
        for before, after in cases:
            with self.subTest(before=before, after=after):
                steady, _, _ = self.run_host(SIGNAL, *sets(before))
                changed, ports, latencies = self.run_host(SIGNAL, *sets(before), "--at", at, *sets(after))

                np.testing.assert_array_equal(changed[:at], steady[:at])
                first_block = max_diff(changed[at:at + BLOCK], steady[at:at + BLOCK])
                self.assertGreater(first_block, 1e-3)

                names = list(OVERSAMPLING)
                expected_before = latency[names[before.get("oversampling", 0)]]
                expected_after = latency[names[after.get("oversampling", before.get("oversampling", 0))]]
                seen = sorted({(frame >= at, value) for frame, value in latencies})
                self.note(f"{before} -> {after} at {at}: output equal before, max abs {first_block:.3g} in the first block after; "
                          f"latency {expected_before} -> {expected_after}, port read {seen}")
                self.assertEqual(seen, sorted({(False, expected_before), (True, expected_after)}))
                self.assertEqual(ports["latency"], expected_after)
                for name, value in after.items():
                    self.assertEqual(ports[name], value)

    def test_level_port_is_the_last_blocks_rms(self):
        # Four whole blocks, so the last one the port measures is the last of the output.
        x = SIGNAL[:4 * BLOCK]
        rms = lambda y: float(np.sqrt(np.mean(y[-BLOCK:].astype(np.float64) ** 2)))  # noqa: E731
        cases = [({"gain": 40}, "output"), ({"gain": 70, "trim": -6}, "output"), ({"power": 0}, "input"), ({"gain": 10}, None)]
        for ports, measured in cases:
            with self.subTest(ports=ports):
                y, values, _ = self.run_host(x, *sets(ports))
                expected = {"output": rms(y), "input": rms(x), None: 0.0}[measured]
                self.note(f"level with {ports}: port {values['level']:.7g}, {measured or 'silence'} RMS {expected:.7g}")
                self.assertAlmostEqual(values["level"], expected, delta=1e-5 * max(expected, 1e-3))

    def test_runs_without_a_display(self):
        # A server with no desktop, or a session whose X server has gone (a stale DISPLAY).
        settings = {"gain": 70, "oversampling": "4x"}
        bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        for label, env in [("no display", bare), ("display gone", {**bare, "DISPLAY": ":97"})]:
            with self.subTest(label):
                self.assert_lv2_matches_vst3(label, as_ports(settings), settings, env=env)


if __name__ == "__main__":
    HOST, RENDER, LV2, VST3 = sys.argv[1:5]
    del sys.argv[1:5]
    missing = [p for p in (HOST, RENDER) if not os.access(p, os.X_OK)]
    if missing:
        print(f"skipped: {', '.join(missing)} not built", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
