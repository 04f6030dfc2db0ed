#!/usr/bin/python3
"""The Windows build under wine against the Linux build. korvel-render.exe renders the demo
signal through the Windows VST3 at gains 20, 50 and 80, each with Off, 2x and 4x: every sample
within 2e-7 of the Linux VST3's render of the same file, and the latency 0, 49 and 59. A state
saved by the Windows VST3 loads into the Linux VST3 to the same sound, and back; for the same
settings both save the same bytes.

    compare_with_linux.py WINE_RUN KORVEL_RENDER_EXE LINUX_KORVEL_RENDER
Exits 77 (skipped) when there is no Linux build to compare with.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts" / "lib"))
import demo  # noqa: E402
import wavfile  # noqa: E402

wine_run, windows_render, linux_render = sys.argv[1:4]
if not Path(linux_render).is_file():
    print(f"SKIPPED: no Linux korvel-render at {linux_render} to compare with (build it first)")
    sys.exit(77)

failures = []


def render(windows, src, dst, *options):
    """Renders through one build; returns the summary's latency."""
    if windows:
        command = [wine_run, windows_render, "Z:" + str(src), "Z:" + str(dst)]
        command += ["Z:" + str(o) if isinstance(o, Path) else o for o in options]
    else:
        command = [linux_render, str(src), str(dst), *map(str, options)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        sys.exit(f"{'Windows' if windows else 'Linux'} render {options} failed: {result.stdout}{result.stderr}")
    return int(re.search(r"latency (\d+) samples", result.stdout).group(1))


with tempfile.TemporaryDirectory() as d:
    work = Path(d)
    src = demo.make_demo_input(work)
    print(f"the demo signal: {len(wavfile.read(src)[1])} frames, stereo, 48 kHz")

    print("gain  oversampling  latency  largest difference from Linux")
    for gain in ("20", "50", "80"):
        for choice, latency in (("off", 0), ("2x", 49), ("4x", 59)):
            options = ("--gain", gain, "--oversampling", choice, "--format", "float")
            got = [render(windows, src, work / f"{name}.wav", *options) for windows, name in ((True, "win"), (False, "linux"))]
            difference = np.abs(wavfile.read(work / "win.wav")[1].astype(np.float64) - wavfile.read(work / "linux.wav")[1]).max()
            print(f"{gain:>4}  {choice:>12}  {got[0]:>7}  {difference:.3g}")
            if got != [latency, latency]:
                failures.append(f"gain {gain} {choice}: latency {got}, expected {latency}")
            if difference > 2e-7:
                failures.append(f"gain {gain} {choice}: a sample differs by {difference:.3g}")

    # The same settings saved by both builds, then each loaded by the other.
    settings = ("--gain", "60", "--trim", "-3.4", "--phase", "on", "--oversampling", "2x", "--format", "float")
    render(True, src, work / "win-set.wav", *settings, "--save-state", work / "win.vst3state")
    render(False, src, work / "linux-set.wav", *settings, "--save-state", work / "linux.vst3state")
    same_bytes = (work / "win.vst3state").read_bytes() == (work / "linux.vst3state").read_bytes()
    print(f"state saved for the same settings: {'the same bytes' if same_bytes else 'different bytes'} "
          f"({(work / 'win.vst3state').stat().st_size} bytes)")
    if not same_bytes:
        failures.append("the two builds save different states for the same settings")
    render(False, src, work / "linux-from-win.wav", "--format", "float", "--state", work / "win.vst3state")
    render(True, src, work / "win-from-linux.wav", "--format", "float", "--state", work / "linux.vst3state")
    mismatched = [loaded for loaded, reference in (("linux-from-win", "linux-set"), ("win-from-linux", "win-set"))
                  if not np.array_equal(wavfile.read(work / f"{loaded}.wav")[1], wavfile.read(work / f"{reference}.wav")[1])]
    failures += [f"{m}: the loaded state does not sound as the settings it holds" for m in mismatched]
    print("a Windows state in the Linux VST3, and a Linux state in the Windows VST3: "
          + ("each renders exactly as its settings" if not mismatched else "MISMATCH"))

    # What this build leaves out is refused in one line.
    flac = work / "tone.flac"
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", str(flac), "synth", "0.1", "sine", "440"], check=True)
    for args, message in (([flac, work / "out.wav"], "FLAC is not supported in this build"),
                          ([src, work / "out.flac"], "FLAC is not supported in this build"),
                          ([src, work / "out.wav", "--lv2"], "LV2 is not supported in this build")):
        result = subprocess.run([wine_run, windows_render, *("Z:" + str(a) if isinstance(a, Path) else a for a in args)],
                                capture_output=True, text=True, timeout=300)
        lines = result.stderr.strip().splitlines()
        if result.returncode != 2 or len(lines) != 1 or message not in lines[0]:
            failures.append(f"{args[-1]}: exit {result.returncode}, {result.stderr!r}")
    print("FLAC in or out and --lv2 are refused with exit status 2 and one line")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
