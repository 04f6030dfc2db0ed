#!/usr/bin/python3
"""korvel-render.exe under wine with file names beyond ASCII, for the input, the output and the
state files: each is read or written under exactly its own name, and nothing else in the folder
is made or changed (MinGW's argv is in the ANSI code page, where such names turn into others).

    unicode_names.py WINE_RUN KORVEL_RENDER_EXE
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

wine_run, render = sys.argv[1:3]
# Wine reads the names given to it in the locale's character set.
environment = dict(os.environ, LC_ALL="C.UTF-8")
failures = []

# Input, output and extra options (a Path is a file in the folder); "#.wav" is what "£.wav"
# turned into.
state = Path("état £.vst3state")
cases = (
    ("für.wav", "£ déjà.wav", ()),
    ("plain.wav", "£.wav", ()),
    ("plain.wav", "saved.wav", ("--gain", "70", "--save-state", state)),
    ("plain.wav", "loaded.wav", ("--state", state)),
)

with tempfile.TemporaryDirectory() as d:
    work = Path(d)
    for name in ("für.wav", "plain.wav"):
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", str(work / name), "synth", "0.2", "sine", "440"], check=True)
    (work / "#.wav").write_text("someone else's file")

    print("input       output       options: result")
    for source, output, options in cases:
        before = {p.name: p.read_bytes() for p in work.iterdir()}
        made = {output} | {str(options[i + 1]) for i in range(len(options)) if options[i] == "--save-state"}
        command = [wine_run, render, f"Z:{work / source}", f"Z:{work / output}"]
        command += [f"Z:{work / o}" if isinstance(o, Path) else o for o in options]
        result = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=300)
        after = {p.name: p.read_bytes() for p in work.iterdir()}
        problems = []
        if result.returncode != 0:
            problems.append(f"exit status {result.returncode}: {result.stderr.strip()}")
        problems += [f"{name} was not written" for name in sorted(made - after.keys())]
        problems += [f"{name} appeared" for name in sorted(after.keys() - before.keys() - made)]
        problems += [f"{name} changed" for name in sorted(before.keys() & after.keys()) if before[name] != after[name]]
        case = f"{source:<11} {output:<12} {' '.join(map(str, options))}"
        print(f"{case}: {'; '.join(problems) or 'ok'}")
        failures += [f"{case}: {p}" for p in problems]

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
