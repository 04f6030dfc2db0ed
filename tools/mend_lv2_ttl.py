#!/usr/bin/python3
"""Mends the dsp.ttl that JUCE 7.0.5 writes for the LV2 build, so that hosts read the plug-in right.

- A choice parameter gets a port range in real units (0 to 2 for three choices) but its scale
  points at normalised values (0, 0.5, 1): the i-th scale point belongs at minimum + i.
- "gain" steps through eight positions: it is offered as an enumeration of "Off", "20" ... "80"
  rather than a continuous 10 to 80; "trim" carries its unit, dB.
- The parameters declare rdfs:range atom:Float, so their numbers are written as decimals.
- The plug-in is a distortion, says what it does, under which licence and by whom, and does not
  point its maintainer's homepage and mail at the file itself (JUCE's empty <>).

Running it twice changes nothing.
    mend_lv2_ttl.py PATH/TO/dsp.ttl
"""
import re
import sys

DESCRIPTION = ("A microphone-preamplifier colour for one mono or stereo channel: a stepped input gain "
               "(off, near-linear, six saturating steps), a 7 Hz DC-blocking high-pass, output trim, "
               "polarity inversion and power, with optional 2x or 4x oversampling.")
LICENCE = "<https://spdx.org/licenses/GPL-3.0-or-later>"
MAINTAINER = "Korvel Audio"
GAIN_LABELS = ["Off", "20", "30", "40", "50", "60", "70", "80"]


def decimal(text):
    value = float(text)
    return repr(value) if not value.is_integer() else f"{int(value)}.0"


def scale_points(pairs):
    points = ", ".join(f'[\n\t\trdfs:label "{label}" ;\n\t\trdf:value {value} ;\n\t]' for label, value in pairs)
    return f"\tlv2:scalePoint {points} ."


def mend_parameter(block):
    if "a lv2:Parameter" not in block:
        return block
    if "lv2:enumeration" in block:
        start = float(re.search(r"lv2:minimum\s+(-?[0-9.]+)", block).group(1))
        counter = iter(range(1 << 30))
        block = re.sub(r"(rdf:value\s+)-?[0-9.eE+-]+", lambda m: m.group(1) + str(start + next(counter)), block)
    if block.startswith("plug:gain\n"):
        block = block.rstrip(" .\n\t") + " ;\n\tlv2:portProperty lv2:enumeration ;\n" + scale_points(
            (label, 10 + 10 * i) for i, label in enumerate(GAIN_LABELS))
    if block.startswith("plug:trim\n"):
        block = block.rstrip(" .\n\t") + " ;\n\tunits:unit units:db ."
    # atom:Float parameters: every number a decimal.
    return re.sub(r"((?:lv2:default|lv2:minimum|lv2:maximum|rdf:value)\s+)(-?[0-9.]+)", lambda m: m.group(1) + decimal(m.group(2)), block)


def mend_plugin(block):
    if "\ta lv2:Plugin ;" not in block:
        return block
    block = block.replace("\ta lv2:Plugin ;", "\ta lv2:Plugin , lv2:DistortionPlugin ;")
    block = re.sub(r'doap:description "[^"]*" ;', lambda m: f'doap:description "{DESCRIPTION}" ;\n\tdoap:license {LICENCE} ;', block)
    block = re.sub(r'(doap:maintainer \[\n\t\ta foaf:Person ;\n\t\tfoaf:name )"[^"]*" ;\n(\t\tfoaf:homepage <> ;\n)?(\t\tfoaf:mbox <> ;\n)?',
                   lambda m: m.group(1) + f'"{MAINTAINER}" ;\n', block)
    return block


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "doap:license" in text:
        return  # already mended
    mended = "\n\n".join(mend_plugin(mend_parameter(b)) for b in text.split("\n\n"))
    with open(path, "w", encoding="utf-8") as f:
        f.write(mended)


if __name__ == "__main__":
    main(sys.argv[1])
