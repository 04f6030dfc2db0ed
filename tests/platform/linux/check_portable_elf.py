#!/usr/bin/python3
"""Every ELF file in the portable tarballs loads on any Linux since 2020: it needs glibc 2.31 at
most, no version of the C++ runtime or libgcc (they are linked in, and none of their symbols is
exported), only libraries every distribution ships under these names, and no run path. Each
tarball holds every program and plug-in binary, and a plug-in exports its format's entry points
and nothing else.

    check_portable_elf.py TARBALL...
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ALLOWED_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1",
    "libfreetype.so.6", "libfontconfig.so.1", "libasound.so.2", "libz.so.1",
}
# The newest symbol version each may need: glibc 2.31 (Debian 11, Ubuntu 20.04); zlib 1.2.11 and
# any ALSA version, which every distribution since 2017 has.
NEWEST = {"GLIBC": (2, 31), "ZLIB": (1, 2, 11), "ALSA": (99,)}
# Defined dynamic symbols of the C++ runtime or libgcc: std:: and its ABI, the unwinder.
RUNTIME_SYMBOL = re.compile(r"^(_ZN?K?St|_ZSt|_ZTV?N?K?St|_ZTI|_ZTS|__cxa_|__gxx_|_Unwind_|__gcc_)")
# The binaries, by their path in the tarball's folder ({arch}: x86_64 or aarch64), each with
# what it exports: a plug-in shares a host's process, so its entry points alone (None: a program).
BINARIES = {
    "korvel-v2": None,
    "korvel-render": None,
    "korvel-state": None,
    "KORVEL V2.vst3/Contents/{arch}-linux/KORVEL V2.so": {"GetPluginFactory", "ModuleEntry", "ModuleExit"},
    "KORVEL V2.lv2/korvel-v2.so": {"lv2_descriptor"},
    "KORVEL V2.lv2/korvel-v2-ui.so": {"lv2ui_descriptor"},
    "KORVEL V2.clap": {"clap_entry"},
}


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True, check=True).stdout


def problems_of(path, exports):
    found = []
    dynamic = readelf("-d", path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    found += [f"needs {lib}" for lib in needed if lib not in ALLOWED_LIBRARIES]
    # A run path leads to the machine that built it (and, there, to another C library).
    found += [f"has the run path {p}" for p in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r\w*path: \[(.*?)\]", dynamic)]
    newest_glibc = (0,)
    for version in sorted(set(re.findall(r"Name: (\S+)\s+Flags", readelf("-V", path)))):
        known = re.fullmatch(r"(GLIBC|ZLIB|ALSA)_(\d+(?:\.\d+)*)\w*", version)
        number = tuple(int(n) for n in known.group(2).split(".")) if known else None
        if known is None or number > NEWEST[known.group(1)]:
            found.append(f"needs version {version}")
        elif known.group(1) == "GLIBC":
            newest_glibc = max(newest_glibc, number)
    exported = set()
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name: a defined symbol has a section index.
        if len(fields) >= 8 and fields[0][:-1].isdigit() and fields[6] != "UND" and fields[4] != "LOCAL":
            exported.add(fields[7].split("@")[0])
            if RUNTIME_SYMBOL.match(fields[7]):
                found.append(f"exports {fields[7]}")
    if exports is not None and exported != exports:
        found.append(f"exports {' '.join(sorted(exported)) or 'nothing'}, not {' '.join(sorted(exports))} alone")
    return found, "GLIBC_" + ".".join(map(str, newest_glibc))


def main(tarballs):
    failed = False
    for tarball in tarballs:
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["tar", "-xzf", tarball, "-C", unpacked], check=True)
            (folder,) = Path(unpacked).iterdir()
            arch = folder.name.rsplit("-", 1)[-1]
            binaries = {name.format(arch=arch): exports for name, exports in BINARIES.items()}
            elves = [p for p in sorted(folder.rglob("*")) if p.is_file() and p.read_bytes()[:4] == b"\x7fELF"]
            for missing in sorted(set(binaries) - {str(elf.relative_to(folder)) for elf in elves}):
                print(f"{Path(tarball).name}: no {missing} in it")
                failed = True
            for elf in elves:
                name = elf.relative_to(folder)
                problems, glibc = problems_of(elf, binaries.get(str(name)))
                print(f"{Path(tarball).name}: {name}: {'; '.join(problems) if problems else 'ok, ' + glibc + ' at most'}")
                failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
