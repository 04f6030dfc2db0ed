#!/usr/bin/python3
"""Writes the fuzz targets' seeds: saved states (the new instance's block, every kind of block
the loading rules refuse, a few valid variants), small valid WAV, AIFF and FLAC files, the
properties an LV2 host hands back to a restore, and korvel-render's command lines.

    make_seeds.py STATE_DIR AUDIO_DIR LV2_STATE_DIR ARGUMENTS_DIR VST3_STATE_DIR SETTINGS_DIR CLAP_STATE_DIR
"""
import struct
import subprocess
import sys
from pathlib import Path

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?> '
NEW_INSTANCE = ('<Parameters><PARAM id="gain" value="20.0"/><PARAM id="oversampling" value="0.0"/>'
                '<PARAM id="phase" value="0.0"/><PARAM id="power" value="1.0"/><PARAM id="trim" value="0.0"/></Parameters>')


def block(text, length=None, magic=b"VC2!"):
    data = text.encode("utf-8")
    return magic + struct.pack("<i", len(data) if length is None else length) + data + b"\0"


def states():
    yield "new-instance", block(DECLARATION + NEW_INSTANCE)
    # Refused: too short, another magic, length 0 or negative, not XML, another root.
    yield "eight-bytes", block(DECLARATION + NEW_INSTANCE)[:8]
    yield "reversed-magic", block(DECLARATION + NEW_INSTANCE, magic=b"!2CV")
    yield "length-zero", block(DECLARATION + NEW_INSTANCE, length=0)
    yield "length-negative", block(DECLARATION + NEW_INSTANCE, length=-5)
    yield "not-xml", block("this is not XML <<")
    yield "other-root", block(DECLARATION + NEW_INSTANCE.replace("Parameters", "Params"))
    # Accepted variants.
    yield "length-beyond-data", block(DECLARATION + NEW_INSTANCE, length=100000)
    yield "lower-case-root", block(DECLARATION + NEW_INSTANCE.replace("Parameters", "parameters"))
    yield "odd-values", block(DECLARATION + '<Parameters><PARAM id="gain" value="25"/><PARAM id="trim" value="-3.4"/>'
                                            '<PARAM id="oversampling" value="7"/><PARAM id="phase" value="nan"/></Parameters>')
    yield "missing-and-unknown", block(DECLARATION + '<Parameters><PARAM id="drive" value="9.0"/><PARAM id="power"/></Parameters>')
    # Nesting: a foreign child a few levels deep is carried along, one beyond the limit refused.
    yield "nested-20", block(DECLARATION + '<Parameters>' + '<a>' * 20 + '</a>' * 20 + '<PARAM id="gain" value="50"/></Parameters>')
    yield "nested-40", block(DECLARATION + '<Parameters>' + '<a>' * 40 + '</a>' * 40 + '<PARAM id="gain" value="50"/></Parameters>')
    yield "duplicates", block(DECLARATION + '<Parameters><PARAM id="gain" value="30"/><PARAM id="gain" value="50"/></Parameters>')
    # Well-formed states with text and multi-byte characters, where a mutation lands in an
    # attribute's value or an element's text.
    yield "multi-byte", block(DECLARATION + '<Parameters><PARAM id="gain" value="60.0" note="für, €, 𝄞"/>'
                                            '<PARAM id="trim" value="-6.0"/><note>déjà vu</note></Parameters>')
    yield "long-value", block(DECLARATION + '<Parameters><PARAM id="gain" value="60.0' + "0" * 64 + '"/></Parameters>')


def audio(folder):
    # sox writes each format as a host's recording would: a short tone, mono and stereo.
    for name, args in [
        ("mono16.wav", ["-r", "48000", "-c", "1", "-b", "16"]),
        ("stereo24.wav", ["-r", "44100", "-c", "2", "-b", "24"]),
        ("stereo-float.wav", ["-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"]),
        ("mono8.wav", ["-r", "8000", "-c", "1", "-b", "8"]),
        ("stereo16.aiff", ["-r", "44100", "-c", "2", "-b", "16"]),
        ("mono24.aiff", ["-r", "48000", "-c", "1", "-b", "24"]),
        ("stereo16.flac", ["-r", "44100", "-c", "2", "-b", "16"]),
        ("mono24.flac", ["-r", "96000", "-c", "1", "-b", "24"]),
    ]:
        subprocess.run(["sox", "-n", *args, str(folder / name), "synth", "0.01", "sine", "440"], check=True)


# JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then six bits a character, lowest first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    n = int.from_bytes(data, "little")
    return f"{len(data)}." + "".join(JUCE_BASE64[(n >> (6 * i)) & 63] for i in range((8 * len(data) + 5) // 6))


def lv2_states():
    """Records as Lv2StateFuzzer reads them: key (0 state string, 1 port values, 2 another),
    type (0 atom:String, 1 atom:Int, 2 unknown, 3 none), 16-bit length, value."""
    def record(key, value, kind=0):
        return bytes([key, kind]) + struct.pack("<H", len(value)) + value

    new_instance = juce_base64(block(DECLARATION + NEW_INSTANCE)).encode() + b"\0"
    driven = juce_base64(block(DECLARATION + NEW_INSTANCE.replace('"20.0"', '"60.0"'))).encode() + b"\0"
    yield "lv2-new-instance", record(0, new_instance) + record(1, b"20 0 0 1 0 \0")
    yield "lv2-old-session", record(0, driven)
    yield "lv2-port-values-only", record(1, b"60 -3.4 1 1 2 \0")
    yield "lv2-port-values-unknown", record(0, driven) + record(1, b"- - - - - \0")
    yield "lv2-state-string-an-int", record(0, struct.pack("<i", 42), kind=1)
    yield "lv2-other-key", record(2, b"x\0") + record(0, driven)
    # JUCE's base64 reader allocates the size before the dot first: 2^64 bytes for "-1".
    for size in ("-1", "4294967296", "99999999999999999999", "1000"):
        yield f"lv2-size-{size}", record(0, size.encode() + b".AAAA\0")


def command_lines():
    """korvel-render's arguments, each ended by a zero byte as in argv."""
    for args in [
        ["in.wav", "out.wav"],
        ["in.wav", "out.wav", "--gain", "60", "--trim=-3.4", "--phase", "on", "--power", "off", "--oversampling", "2x"],
        ["in.wav", "out.wav", "--format", "float", "--block", "64", "--lv2", "--no-latency-compensation"],
        ["in.wav", "out.wav", "--plugin", "KORVEL V2.vst3", "--state", "état £.vst3state", "--save-state", "s"],
        ["--help"], ["--version"], ["in.wav"], ["-", "out.wav"], ["in.wav", "out.wav", "--block", "0"],
    ]:
        yield "args-" + "-".join(a.strip("-") for a in args)[:40], b"".join(a.encode() + b"\0" for a in args)
    # Names that are not UTF-8: an overlong zero, a byte no UTF-8 has, a surrogate.
    for name in (b"in\xc0\x80" + b"a" * 64, b"\xff.wav", b"\xed\xa0\x80.wav"):
        yield "args-not-utf8-" + name[:4].hex(), name + b"\0out.wav\0"


def vst3_tail(size, private=b""):
    """JUCE's VST3 wrapper's tail after the plug-in's block: 8 zero bytes, its private data, the
    data's size (64-bit little-endian) and "JUCEPrivateData"."""
    return bytes(8) + private + struct.pack("<Q", size) + b"JUCEPrivateData"


# JUCE's private data as its wrapper writes it (a ValueTree "JUCEPrivateData" with Bypass false).
JUCE_PRIVATE = b"JUCEPrivateData\0\x01\x01Bypass\0\x01\x01\x03\x00"


def vst3_states():
    """Vst3StateFuzzer's input: how the stream is handed over (bit 7: it tells its size; the rest:
    the most bytes a read gives), then the state."""
    driven = block(DECLARATION + NEW_INSTANCE.replace('"20.0"', '"60.0"'))
    for mode in (0x80, 0x00, 0x81, 0x07):
        yield f"vst3-driven-mode-{mode:02x}", bytes([mode]) + driven + vst3_tail(len(JUCE_PRIVATE), JUCE_PRIVATE)
    yield "vst3-block-alone", bytes([0x80]) + driven
    yield "vst3-empty-tail", bytes([0x80]) + driven + vst3_tail(0)


def settings_files():
    """The Standalone's settings file, as it writes it, and damaged."""
    driven = juce_base64(block(DECLARATION + NEW_INSTANCE.replace('"20.0"', '"60.0"')))
    setup = ('<VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" '
             'audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/></VALUE>')
    for name, state in [("settings-driven", driven), ("settings-size-minus-1", "-1.AAAA"), ("settings-no-state", None)]:
        values = setup + '<VALUE name="shouldMuteInput" val="1"/>'
        if state is not None:
            values += f'<VALUE name="filterState" val="{state}"/>'
        yield name, f'<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>{values}</PROPERTIES>\n'.encode()
    # JUCE's binary form: "PROP", the count, then names and values as zero-ended strings.
    yield "settings-binary", b"PROP" + struct.pack("<i", 2) + b"filterState\0" + driven.encode() + b"\0shouldMuteInput\x001\0"


def clap_states():
    """ClapStateFuzzer's input: the most bytes a read gives (0: any), then the state."""
    driven = block(DECLARATION + NEW_INSTANCE.replace('"20.0"', '"60.0"'))
    for piece in (0, 1, 7):
        yield f"clap-driven-pieces-of-{piece}", bytes([piece]) + driven
    yield "clap-with-a-vst3-tail", bytes([0]) + driven + vst3_tail(len(JUCE_PRIVATE), JUCE_PRIVATE)


def main():
    folders = [Path(a) for a in sys.argv[1:8]]
    for folder in folders:
        folder.mkdir(parents=True, exist_ok=True)
    state_dir, audio_dir, lv2_dir, args_dir, vst3_dir, settings_dir, clap_dir = folders
    for name, data in clap_states():
        (clap_dir / name).write_bytes(data)
    for name, data in vst3_states():
        (vst3_dir / name).write_bytes(data)
    for name, data in settings_files():
        (settings_dir / name).write_bytes(data)
    for name, data in states():
        (state_dir / name).write_bytes(data)
    audio(audio_dir)
    for name, data in lv2_states():
        (lv2_dir / name).write_bytes(data)
    for name, data in command_lines():
        (args_dir / name).write_bytes(data)


if __name__ == "__main__":
    main()
