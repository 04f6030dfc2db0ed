#!/usr/bin/python3
"""A portable tarball (or a Debian package) renders what the main build renders: its own
korvel-render through its own VST3, LV2 and CLAP, unpacked in a folder whose name has a space
and accents, against the main build's korvel-render, at oversampling off, 2x and 4x. With --emulator
(qemu for aarch64) its programs run under that. Prints the largest difference and the latency
each reports.

    compare_portable_render.py TARBALL|PACKAGE REFERENCE_KORVEL_RENDER TOLERANCE [--emulator CMD...]
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts" / "lib"))
import wavfile  # noqa: E402

RATE = 48000
# korvel-render's option for each format.
FORMATS = {"VST3": [], "LV2": ["--lv2"], "CLAP": ["--clap"]}


def help_matches_build(render, source, tmp):
    """The help offers FLAC exactly when this build writes it (the portable builds have no libFLAC)."""
    offered = "FLAC" in subprocess.run([*render, "--help"], capture_output=True, text=True, timeout=600).stdout
    written = subprocess.run([*render, source, tmp / "out.flac"], capture_output=True, text=True, timeout=600).returncode == 0
    print(f"{'ok' if offered == written else 'FAIL'}: the help {'offers' if offered else 'does not offer'} FLAC,"
          f" and the build {'writes' if written else 'does not write'} it")
    return offered == written


def main(tarball, reference, tolerance, emulator):
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp) / "unpacked here, für Zoë"
        folder.mkdir()
        if tarball.endswith(".deb"):
            subprocess.run(["dpkg-deb", "-x", tarball, folder], check=True)
            render = folder / "usr/bin/korvel-render"
        else:
            subprocess.run(["tar", "-xzf", tarball, "-C", folder], check=True)
            (unpacked,) = folder.iterdir()
            render = unpacked / "korvel-render"
        t = np.arange(RATE // 2) / RATE
        tone = np.stack([0.5 * np.sin(2 * np.pi * 440 * t), 0.3 * np.sin(2 * np.pi * 3000 * t)], axis=1)
        source = Path(tmp) / "tone.wav"
        wavfile.write_float(source, RATE, tone)
        failed |= not help_matches_build([*emulator, str(render)], source, Path(tmp))
        for name, format_option in FORMATS.items():
            for oversampling in ("off", "2x", "4x"):
                options = ["--gain", "60", "--trim", "-3", "--oversampling", oversampling, "--format", "float"] + format_option
                runs = {}
                for who, command in (("portable", [*emulator, str(render)]), ("main", [reference])):
                    out = Path(tmp) / f"{who}.wav"
                    result = subprocess.run([*command, source, out, *options], capture_output=True, text=True, timeout=600)
                    if result.returncode != 0:
                        print(f"FAIL: {who} korvel-render {' '.join(options)}: exit {result.returncode}: {result.stderr.strip()}")
                        failed = True
                        break
                    latency = re.search(r"latency (\d+) samples", result.stdout)
                    runs[who] = (wavfile.read(out)[1], latency.group(1) if latency else "?", result.stdout.strip().splitlines()[-1])
                if len(runs) < 2:
                    continue
                difference = float(np.max(np.abs(runs["portable"][0] - runs["main"][0])))
                ok = runs["portable"][0].shape == runs["main"][0].shape and difference <= tolerance and runs["portable"][1] == runs["main"][1]
                failed |= not ok
                print(f"{'ok' if ok else 'FAIL'}: {name}, oversampling {oversampling}: largest difference {difference:.2e}"
                      f" (at most {tolerance:g}), latency {runs['portable'][1]} (main: {runs['main'][1]}); {runs['portable'][2]}")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    emulator = sys.argv[5:] if len(sys.argv) > 4 and sys.argv[4] == "--emulator" else []
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3]), emulator))
