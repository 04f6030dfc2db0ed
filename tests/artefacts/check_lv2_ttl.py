#!/usr/bin/python3
"""The LV2 bundle's Turtle parses (serdi) and tells hosts what the plug-in does: its class,
description, licence and maintainer; the parameters of parameters.json as control ports at the
indices the binaries use (src/lv2/Lv2Ports.h), with their ranges, defaults, steps, labels and units; the
latency port; nothing a host must provide; the editor in a binary of its own; the LV2 version the
release maps to, in manifest.ttl and dsp.ttl alike; and it passes lv2_validate (sord_validate with
the LV2 schemas).

    check_lv2_ttl.py BUNDLE_DIR PORTS_HEADER
"""
import re
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
UNITS = "http://lv2plug.in/ns/extensions/units#"
UI = "http://lv2plug.in/ns/extensions/ui#"
PLUGIN = "https://korvel.invalid/plugins/korvel-v2"
MAKE_TTL = Path(__file__).resolve().parents[2] / "tools" / "make_lv2_ttl.py"

TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'

sys.path.insert(0, str(MAKE_TTL.parent))
import parameter_table  # noqa: E402

PARAMETERS = parameter_table.load()
# What a host must be told of each kind: LV2 reads a toggle as on above zero; steps and choices
# are integers from a list.
PROPERTIES = {"steps": {"integer", "enumeration"}, "continuous": set(), "toggle": {"toggled"}, "choice": {"integer", "enumeration"}}


def offered(p):
    """The (value, label) pairs a host lists for a parameter: every step, by its word or its number."""
    if p["kind"] not in ("steps", "choice"):
        return []
    words = dict((float(v), w) for v, w in p["labels"])
    count = round((p["maximum"] - p["minimum"]) / p["step"]) + 1
    values = [p["minimum"] + i * p["step"] for i in range(count)]
    return [(float(v), words.get(float(v), str(round(v)))) for v in values]


def triples(path):
    out = subprocess.run(["serdi", "-i", "turtle", "-o", "ntriples", str(path), path.as_uri()],
                         check=True, capture_output=True, text=True).stdout
    graph = defaultdict(list)
    for line in out.splitlines():
        s, p, o = re.match(rf"{TERM} {TERM} {TERM} \.$", line).groups()
        graph[(s, p)].append(o)
    return graph


# Project version: (lv2:minorVersion, lv2:microVersion), in release order. Hosts keep whichever
# installed bundle has the higher pair, so once a release is out its numbers never go down: these
# rows hold the mapping to them. 2.0.0 first shipped as 2/0.
LV2_VERSIONS = [("2.0.0", (4000, 0)), ("2.0.1", (4000, 2)), ("2.0.9", (4000, 18)), ("2.0.10", (4000, 20)),
                ("2.1.0", (4002, 0)), ("2.9.9", (4018, 18)), ("2.10.0", (4020, 0)), ("3.0.0", (6000, 0))]
FIRST_SHIPPED = (2, 0)
# A fourth number would be dropped, a minor of 1000 would reach the next major's numbers.
BAD_VERSIONS = ["2.0", "2.0.0.1", "2.1000.0"]


def literal(term):
    return re.match(r'"((?:[^"\\]|\\.)*)"', term).group(1)


def lv2_version(graph):
    """The plug-in's (minor, micro) in one file, None for a number it does not give once."""
    def one(key):
        found = graph.get((f"<{PLUGIN}>", f"<{LV2}{key}>"), [])
        return int(literal(found[0])) if len(found) == 1 else None
    return one("minorVersion"), one("microVersion")


def written(version, directory):
    """The (manifest.ttl, dsp.ttl) versions make_lv2_ttl.py writes for a project version, or None if it
    refuses it."""
    bundle = Path(directory) / version
    run = subprocess.run([sys.executable, str(MAKE_TTL), str(bundle), PLUGIN, version, "dsp.so", "ui.so"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return lv2_version(triples(bundle / "manifest.ttl")), lv2_version(triples(bundle / "dsp.ttl"))


def header_ports(header):
    """The port names of the binaries' enum, in order, the parameters' place taken by their IDs."""
    text = Path(header).read_text()
    body = re.search(r"enum Port[^{]*\{(.*?)\};", text, re.S).group(1)
    names = [re.sub(r"//.*|=.*", "", line).strip().rstrip(",") for line in body.splitlines()]
    names = [n for n in names if n and n != "numPorts"]
    at = names.index("firstParameter")
    return names[:at] + [p["id"] for p in PARAMETERS] + names[at + 1:]


def main():
    bundle = Path(sys.argv[1])
    graph = triples(bundle / "dsp.ttl")
    manifest = triples(bundle / "manifest.ttl")
    ui = triples(bundle / "ui.ttl")
    failures = []

    def expect(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    def objects(s, p, g=graph):
        return g.get((s, p), [])

    plugin = f"<{PLUGIN}>"
    expect(f"<{LV2}DistortionPlugin>" in objects(plugin, f"<{RDF}type>"), "the plug-in is an lv2:DistortionPlugin")
    description = [literal(o) for o in objects(plugin, f"<{DOAP}description>")]
    expect(len(description) == 1 and "preamplifier" in description[0], f"doap:description: {description}")
    expect(objects(plugin, f"<{DOAP}license>") == ["<https://spdx.org/licenses/GPL-3.0-or-later>"], "doap:license GPL-3.0-or-later")
    maintainer = objects(plugin, f"<{DOAP}maintainer>")
    expect(len(maintainer) == 1 and [literal(o) for o in objects(maintainer[0], f"<{FOAF}name>")] == ["Korvel Audio"],
           "maintainer Korvel Audio")
    expect(objects(plugin, f"<{LV2}requiredFeature>") == [], "the plug-in requires nothing of its host")

    ports = {}
    for node in objects(plugin, f"<{LV2}port>"):
        index = int(literal(objects(node, f"<{LV2}index>")[0]))
        ports[index] = node
    symbols = [literal(objects(ports[i], f"<{LV2}symbol>")[0]) for i in sorted(ports)]
    names = header_ports(sys.argv[2])
    expect([s.replace("_", "").lower() for s in symbols] == [n.lower() for n in names],
           f"ports in the binaries' order: {symbols}")
    expect(not any(f"<{LV2}ControlPort>" not in objects(n, f"<{RDF}type>") and f"<{LV2}AudioPort>" not in objects(n, f"<{RDF}type>")
                   for n in ports.values()), "only audio and control ports")

    def port(symbol):
        return ports[symbols.index(symbol)]

    def number(node, key):
        found = objects(node, f"<{LV2}{key}>")
        return float(literal(found[0])) if found else None

    for p in PARAMETERS:
        symbol, name, properties, points = p["id"], p["name"], PROPERTIES[p["kind"]], offered(p)
        default, minimum, maximum = (float(p[key]) for key in ("default", "minimum", "maximum"))
        node = port(symbol)
        expect(f"<{LV2}InputPort>" in objects(node, f"<{RDF}type>") and f"<{LV2}ControlPort>" in objects(node, f"<{RDF}type>"),
               f"{symbol} is a control input")
        expect([literal(o) for o in objects(node, f"<{LV2}name>")] == [name], f"{symbol} is named {name}")
        expect((number(node, "default"), number(node, "minimum"), number(node, "maximum")) == (default, minimum, maximum),
               f"{symbol}: default {default}, {minimum} to {maximum}")
        found = {o[len(LV2) + 1:-1] for o in objects(node, f"<{LV2}portProperty>")}
        expect(found == properties, f"{symbol}'s properties: {sorted(found)}")
        scale = sorted((float(literal(objects(p, f"<{RDF}value>")[0])), literal(objects(p, f"<{RDFS}label>")[0]))
                       for p in objects(node, f"<{LV2}scalePoint>"))
        expect(scale == points, f"{symbol}'s labelled steps: {scale}")
        unit = [f"<{UNITS}{p['unit'].lower()}>"] if p["unit"] else []
        expect(objects(node, f"<{UNITS}unit>") == unit, f"{symbol}'s unit: {p['unit'] or 'none'}")
    expect(f"<{LV2}reportsLatency>" in objects(port("latency"), f"<{LV2}portProperty>")
           and f"<{LV2}OutputPort>" in objects(port("latency"), f"<{RDF}type>"), "the latency port reports latency")

    binary = objects(plugin, f"<{LV2}binary>", manifest)
    editor = objects(plugin, f"<{UI}ui>")
    editor_binary = objects(editor[0], f"<{LV2}binary>", manifest) if editor else []
    expect(len(binary) == 1 and len(editor_binary) == 1 and binary != editor_binary, f"the editor's binary is its own: {binary} {editor_binary}")
    expect(editor and f"<{UI}parent>" in objects(editor[0], f"<{LV2}requiredFeature>", ui)
           and "<http://lv2plug.in/ns/ext/instance-access>" not in objects(editor[0], f"<{LV2}requiredFeature>", ui),
           "the editor needs a parent window, not the plug-in's instance")

    # lilv reads the version from manifest.ttl to choose between two installed bundles of the
    # plug-in (the package's and install.sh's); other hosts read dsp.ttl.
    release = objects(plugin, f"<{DOAP}release>")
    revision = literal(objects(release[0], f"<{DOAP}revision>")[0]) if release else ""
    built = lv2_version(manifest), lv2_version(graph)
    with tempfile.TemporaryDirectory() as tmp:
        mapped = written(revision, tmp)
        expect(mapped is not None and built == (mapped[1], mapped[1]),
               f"release {revision!r} is LV2 version {mapped and mapped[1]}: manifest.ttl {built[0]}, dsp.ttl {built[1]}")
        for version, expected in LV2_VERSIONS:
            found = written(version, tmp)
            expect(found == (expected, expected), f"release {version} is LV2 version {expected}: {found}")
        for version in BAD_VERSIONS:
            expect(written(version, tmp) is None, f"make_lv2_ttl.py refuses version {version}")
    pairs = [expected for _, expected in LV2_VERSIONS]
    expect(all(a < b for a, b in zip(pairs, pairs[1:])) and pairs[0] >= FIRST_SHIPPED
           and all(n % 2 == 0 for pair in pairs for n in pair),
           f"each release's LV2 version is even (stable to hosts) and above the one before, from {FIRST_SHIPPED}")

    # Against the LV2 project's own schemas, as Debian's lv2-dev installs them.
    validation = subprocess.run(["lv2_validate"] + [str(bundle / f) for f in ["manifest.ttl", "dsp.ttl", "ui.ttl"]],
                                capture_output=True, text=True)
    report = validation.stdout + validation.stderr
    summary = [line for line in report.splitlines() if line.startswith("Found ")]
    expect(validation.returncode == 0 and "error:" not in report, f"lv2_validate: {summary[-1] if summary else report.strip()}")
    if validation.returncode != 0:
        print(report)

    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
