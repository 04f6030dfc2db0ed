#!/usr/bin/python3
"""Saved LV2 sessions restore, whichever order a host restores the plug-in's state and sets its
ports in: lv2-control-host restores lilv's Turtle of a state, and the sound is held to the VST3's
with the same settings (korvel-render).

    test_lv2_sessions.py LV2_CONTROL_HOST KORVEL_RENDER LV2_BUNDLE VST3_BUNDLE

Exits 77 (skipped) when one of the two programs is missing.
"""
import os
import re
import sys
import unittest
from pathlib import Path

import numpy as np

import test_lv2_control_ports as harness
from test_lv2_control_ports import SIGNAL, TAIL, TOLERANCE, Lv2Harness, as_ports, max_diff, sets

GOLDEN_DIR = Path(__file__).resolve().parents[1] / "golden"

# What JUCE's LV2 host saved from the LV2 before its parameters were ports: the state string and
# no value for any parameter port. In korvel-render's words.
GOLDEN = {
    "driven": {"gain": 60, "trim": -3.4, "phase": "on", "power": "on", "oversampling": "2x"},
    "quiet": {"gain": 30, "trim": -48, "phase": "off", "power": "off", "oversampling": "4x"},
    "muted": {"gain": 10, "trim": 12, "phase": "on", "power": "on", "oversampling": "off"},
}
ORDERS = ("state-first", "ports-first")
# Every parameter away from its default and from the golden states' values.
SET_BY_PORTS = {"gain": 70, "trim": -6, "phase": "on", "oversampling": "4x"}

# JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then six bits a character, lowest first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    n = int.from_bytes(data, "little")
    return f"{len(data)}." + "".join(JUCE_BASE64[(n >> (6 * i)) & 63] for i in range((8 * len(data) + 5) // 6))


def state_block(xml):
    """A block as JUCE's copyXmlToBinary writes it: "VC2!", the text's length, the text."""
    text = xml.encode() + b"\0"
    return b"VC2!" + len(text).to_bytes(4, "little") + text


STATE_STRING = re.compile(r'(<https://korvel\.invalid/plugins/korvel-v2:StateString> )"[^"]*"')


def with_state_string(turtle, literal):
    return STATE_STRING.sub(lambda m: m.group(1) + literal, turtle, count=1)


def without_state(turtle):
    # "; ." still ends the description in Turtle.
    return re.sub(r"\tstate:state \[.*?\]", "", turtle, count=1, flags=re.S)


# States the plug-in cannot take its settings from, made from driven's.
REFUSED = {
    "no StateString": without_state,
    "StateString an atom:Int": lambda t: with_state_string(t, "42"),
    "StateString not JUCE's base64": lambda t: with_state_string(t, '"not base64 at all"'),
}
# Sizes JUCE's base64 reader would allocate before reading on: 2^64 bytes for "-1", which took
# the host down; and one larger than the text can hold.
HOSTILE_SIZES = {f"StateString sized {size}": (lambda size: lambda t: with_state_string(t, f'"{size}.AAAA"'))(size)
                 for size in ("-1", "4294967296", "99999999999999999999", "1000")}
# Strings that JUCE's base64 decodes (it skips what it does not know) into a block that is not ours.
DECODED_BUT_NOT_OURS = {
    "StateString damaged after its size": lambda t: with_state_string(t, '"249.!!not-a-block??"'),
    "StateString another plug-in's block": lambda t: with_state_string(
        t, '"' + juce_base64(state_block('<?xml version="1.0" encoding="UTF-8"?> <Other><PARAM id="gain" value="50.0"/></Other>')) + '"'),
}


class Lv2SessionsTest(Lv2Harness, unittest.TestCase):
    def session(self, *args, samples=SIGNAL):
        """The output lined up with its input, and the control ports as printed at the end."""
        padded = np.concatenate([samples, np.zeros((TAIL, 2), np.float32)])
        y, ports, _ = self.run_host(padded, *map(str, args))
        latency = int(ports["latency"])
        self.assertLess(latency, TAIL)
        return y[latency:latency + len(samples)], ports

    def assert_sounds_as_vst3(self, label, y, ports, settings):
        expected, latency = self.vst3(SIGNAL, settings)
        diff = max_diff(y, expected)
        self.note(f"{label}: max abs {diff:.3g} against the VST3 with {settings}")
        self.assertEqual(ports["latency"], latency)
        self.assertLessEqual(diff, TOLERANCE)

    def assert_ports_say(self, ports, settings):
        for name, value in as_ports(settings).items():
            self.assertEqual(np.float32(ports[name]), np.float32(value), name)

    def fixture(self, name, turtle):
        path = self.path / (re.sub(r"\W+", "-", name) + ".ttl")
        path.write_text(turtle)
        return path

    def test_old_sessions_restore_in_either_order_and_survive_a_second_save(self):
        for name, settings in GOLDEN.items():
            for order in ORDERS:
                with self.subTest(name=name, order=order):
                    saved = self.path / f"{name}-{order}.ttl"
                    y, ports = self.session("--state", GOLDEN_DIR / f"{name}.lv2state", "--order", order, "--save", saved)
                    self.assert_sounds_as_vst3(f"{name}.lv2state, {order}", y, ports, settings)
                    for again in ORDERS:
                        y_again, _ = self.session("--state", saved, "--order", again)
                        np.testing.assert_array_equal(y_again, y, f"saved again, restored {again}")

    def test_a_session_saved_with_its_ports_restores_in_either_order(self):
        cases = [
            SET_BY_PORTS,
            {"gain": 40, "trim": 7.5, "power": "off", "oversampling": "2x"},
            {"gain": 80, "trim": -48, "phase": "on", "power": "off", "oversampling": "off"},
        ]
        for settings in cases:
            with self.subTest(settings=settings):
                saved = self.path / "new-session.ttl"
                y, ports = self.session(*sets(as_ports(settings)), "--save", saved)
                self.assert_sounds_as_vst3(f"set by ports {settings}", y, ports, settings)
                for order in ORDERS:
                    y_again, ports_again = self.session("--state", saved, "--order", order)
                    self.note(f"  restored {order}: max abs {max_diff(y_again, y):.3g} against the run that saved it")
                    np.testing.assert_array_equal(y_again, y, order)
                    self.assert_ports_say(ports_again, settings)

    def test_a_port_changed_after_a_restore_takes_effect_and_is_saved(self):
        # Values away from the ports' defaults, which the ports still hold after an old session.
        cases = [("driven", {"gain": 30}), ("quiet", {"trim": -12, "oversampling": "2x"}), ("muted", {"gain": 80, "power": "off"})]
        for name, change in cases:
            with self.subTest(name=name, change=change):
                settings = {**GOLDEN[name], **change}
                state = GOLDEN_DIR / f"{name}.lv2state"
                y, ports = self.session("--state", state, "--order", "state-first", *sets(as_ports(change)))
                self.assert_sounds_as_vst3(f"{name}.lv2state then {change}", y, ports, settings)
                self.assert_ports_say(ports, change)

                # Saved before any block has carried the change: the save must hold it all the same.
                saved = self.path / "changed.ttl"
                self.run_host(np.zeros((0, 2), np.float32), "--state", state, *sets(as_ports(change)), "--save", saved)
                for order in ORDERS:
                    y_again, ports_again = self.session("--state", saved, "--order", order)
                    self.assert_sounds_as_vst3(f"  saved unrun, restored {order}", y_again, ports_again, settings)

    def check_left_to_the_ports(self, fixtures, orders):
        turtle = (GOLDEN_DIR / "driven.lv2state").read_text()
        for name, make in fixtures.items():
            state = self.fixture(name, make(turtle))
            for order in orders:
                with self.subTest(name=name, order=order):
                    y, ports = self.session("--state", state, "--order", order, *sets(as_ports(SET_BY_PORTS)))
                    self.assert_sounds_as_vst3(f"{name}, {order}", y, ports, SET_BY_PORTS)
                    self.assert_ports_say(ports, SET_BY_PORTS)

    def test_a_state_the_plugin_cannot_read_leaves_it_to_its_ports(self):
        # Including text JUCE's base64 reader turns into some block, which is not the plug-in's:
        # ports set before such a restore still count.
        self.check_left_to_the_ports({**REFUSED, **HOSTILE_SIZES, **DECODED_BUT_NOT_OURS}, ORDERS)

    def test_an_old_session_restored_before_its_ports_are_connected(self):
        # LV2 lets a host connect the ports after activate: the restored values stand until the
        # host changes a port, as when they were connected first.
        for name, settings in GOLDEN.items():
            with self.subTest(name=name):
                y, ports = self.session("--state", GOLDEN_DIR / f"{name}.lv2state", "--connect-after-activate")
                self.assert_sounds_as_vst3(f"{name}.lv2state, ports connected after activate", y, ports, settings)

    # An old session restored leaves the host's ports where they were, and a save writes those
    # beside the restored state; restored into an instance whose ports hold something else,
    # lilv's order (state, then ports) must not apply them over the state.
    def test_an_old_session_saved_again_restores_into_a_running_instance_as_before(self):
        at = 4096
        resaved = self.path / "resaved.ttl"
        self.session("--state", GOLDEN_DIR / "driven.lv2state", "--save", resaved)
        running = sets({"gain": 50})
        first, ports = self.session(*running, "--at", at, "--state", GOLDEN_DIR / "driven.lv2state")
        self.assertEqual(ports["latency"], self.vst3(SIGNAL, GOLDEN["driven"])[1])
        again, _ = self.session(*running, "--at", at, "--state", resaved)
        self.note(f"driven saved again, restored at {at} into a running instance: max abs {max_diff(again, first):.3g} against driven itself")
        np.testing.assert_array_equal(again, first)

if __name__ == "__main__":
    harness.HOST, harness.RENDER, harness.LV2, harness.VST3 = sys.argv[1:5]
    del sys.argv[1:5]
    missing = [p for p in (harness.HOST, harness.RENDER) if not os.access(p, os.X_OK)]
    if missing:
        print(f"skipped: {', '.join(missing)} not built", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
