#!/usr/bin/python3
"""Writes the fuzz targets' seeds: saved states (the new instance's block, every kind of block
the loading rules refuse, a few valid variants) and small valid WAV, AIFF and FLAC files.

    make_seeds.py STATE_DIR AUDIO_DIR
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


def main():
    state_dir, audio_dir = Path(sys.argv[1]), Path(sys.argv[2])
    state_dir.mkdir(parents=True, exist_ok=True)
    audio_dir.mkdir(parents=True, exist_ok=True)
    for name, data in states():
        (state_dir / name).write_bytes(data)
    audio(audio_dir)


if __name__ == "__main__":
    main()
