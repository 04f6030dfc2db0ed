#!/usr/bin/python3
"""The LV2 bundle's Turtle parses (serdi) and tells hosts what they need: the plug-in's class,
description, licence and maintainer, gain's eight labelled steps, trim's unit, decimal numbers.

    check_lv2_ttl.py BUNDLE_DIR
"""
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
UNITS = "http://lv2plug.in/ns/extensions/units#"
DECIMAL = "http://www.w3.org/2001/XMLSchema#decimal"
PLUGIN = "https://korvel.invalid/plugins/korvel-v2"

TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'


def triples(path):
    out = subprocess.run(["serdi", "-i", "turtle", "-o", "ntriples", str(path), path.as_uri()],
                         check=True, capture_output=True, text=True).stdout
    graph = defaultdict(list)
    for line in out.splitlines():
        s, p, o = re.match(rf"{TERM} {TERM} {TERM} \.$", line).groups()
        graph[(s, p)].append(o)
    return graph


def literal(term):
    return re.match(r'"((?:[^"\\]|\\.)*)"', term).group(1)


def main():
    bundle = Path(sys.argv[1])
    graph = triples(bundle / "dsp.ttl")
    triples(bundle / "manifest.ttl")  # parses
    failures = []

    def expect(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    def objects(s, p):
        return graph.get((s, p), [])

    plugin = f"<{PLUGIN}>"
    expect(f"<{LV2}DistortionPlugin>" in objects(plugin, f"<{RDF}type>"), "the plug-in is an lv2:DistortionPlugin")
    description = [literal(o) for o in objects(plugin, f"<{DOAP}description>")]
    expect(len(description) == 1 and "preamplifier" in description[0], f"doap:description: {description}")
    expect(objects(plugin, f"<{DOAP}license>") == ["<https://spdx.org/licenses/GPL-3.0-or-later>"], "doap:license GPL-3.0-or-later")
    maintainer = objects(plugin, f"<{DOAP}maintainer>")
    expect(len(maintainer) == 1 and [literal(o) for o in objects(maintainer[0], f"<{FOAF}name>")] == ["Korvel Audio"]
           and not objects(maintainer[0], f"<{FOAF}homepage>"), "maintainer Korvel Audio, no empty homepage")

    def points(parameter):
        result = []
        for node in objects(f"<{PLUGIN}:{parameter}>", f"<{LV2}scalePoint>"):
            value = objects(node, f"<{RDF}value>")[0]
            result.append((float(literal(value)), literal(objects(node, f"<{RDFS}label>")[0])))
        return sorted(result)

    gain = f"<{PLUGIN}:gain>"
    expect(f"<{LV2}enumeration>" in objects(gain, f"<{LV2}portProperty>"), "gain is an enumeration")
    expect(points("gain") == [(10.0, "Off")] + [(float(v), str(v)) for v in range(20, 90, 10)], f"gain's steps: {points('gain')}")
    expect(points("oversampling") == [(0.0, "Off"), (1.0, "2x"), (2.0, "4x")], f"oversampling's steps: {points('oversampling')}")
    expect(objects(f"<{PLUGIN}:trim>", f"<{UNITS}unit>") == [f"<{UNITS}db>"], "trim's unit is dB")

    for parameter in ["gain", "trim", "phase", "power", "oversampling"]:
        numbers = [o for key in ["default", "minimum", "maximum"] for o in objects(f"<{PLUGIN}:{parameter}>", f"<{LV2}{key}>")]
        expect(len(numbers) == 3 and all(o.endswith(f"^^<{DECIMAL}>") for o in numbers), f"{parameter}'s numbers are decimals: {numbers}")

    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
