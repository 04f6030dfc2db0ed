#!/usr/bin/python3
"""Writes the LV2 bundle's Turtle (manifest.ttl, dsp.ttl, ui.ttl) without loading the plug-in's
binary, so a bundle built for another machine (aarch64, under no emulator) gets its files too. The
ports are src/lv2/Lv2Ports.h's, in the same order: four audio ports, the parameters of
parameters.json, then the latency, the level and the host's two designations.
tests/artefacts/check_lv2_ttl.py holds the bundle to what the plug-in does.

    make_lv2_ttl.py BUNDLE_DIR URI VERSION DSP_BINARY UI_BINARY

VERSION is the project's (CMake's PROJECT_VERSION); the LV2 version hosts compare comes from it.
"""
import sys
from pathlib import Path

import parameter_table

DESCRIPTION = ("A microphone-preamplifier colour for one mono or stereo channel: a stepped input gain "
               "(off, near-linear, six saturating steps), a 7 Hz DC-blocking high-pass, output trim, "
               "polarity inversion and power, with optional 2x or 4x oversampling.")

PREFIXES = """@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .
@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .
@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix opts:  <http://lv2plug.in/ns/ext/options#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
"""

PARAMETERS = parameter_table.load()

AUDIO = [("audio_in_1", "Audio In 1", "lv2:InputPort", "in", "pg:left"),
         ("audio_in_2", "Audio In 2", "lv2:InputPort", "in", "pg:right"),
         ("audio_out_1", "Audio Out 1", "lv2:OutputPort", "out", "pg:left"),
         ("audio_out_2", "Audio Out 2", "lv2:OutputPort", "out", "pg:right")]


def control_port_lines(p):
    """A parameter's control port, in its real units: the symbol is its ID, the name its own."""
    def number(value):
        return f"{float(value):.1f}" if p["kind"] == "continuous" else str(int(value))
    lines = [f'lv2:symbol "{p["id"]}"', f'lv2:name "{p["name"]}"',
             f"lv2:default {number(p['default'])}", f"lv2:minimum {number(p['minimum'])}", f"lv2:maximum {number(p['maximum'])}"]
    if p["kind"] == "toggle":
        lines.append("lv2:portProperty lv2:toggled")
    elif p["kind"] == "continuous":
        if p["unit"]:
            lines.append(f"units:unit units:{p['unit'].lower()}")
        lines.append(f"pprop:rangeSteps {round((p['maximum'] - p['minimum']) / p['step']) + 1}")
    else:
        # Steps and choices: every value a host may offer, with its word.
        words = dict((value, word) for value, word in p["labels"])
        count = round((p["maximum"] - p["minimum"]) / p["step"]) + 1
        values = [round(p["minimum"] + i * p["step"]) for i in range(count)]
        points = " , ".join(f'[ rdfs:label "{words.get(v, str(v))}" ; rdf:value {v} ]' for v in values)
        lines += ["lv2:portProperty lv2:integer , lv2:enumeration", f"lv2:scalePoint {points}"]
    return lines


def lv2_version(version):
    """(lv2:minorVersion, lv2:microVersion) for the project's MAJOR.MINOR.PATCH."""
    # Hosts keep the installed bundle with the higher pair and take odd numbers for development
    # builds, so each release is an even pair above the last: 2 * (1000 * MAJOR + MINOR), 2 * PATCH.
    # (2.0.0 shipped as 2/0 before this; it is 4000/0 now.)
    parts = version.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts) or int(parts[1]) >= 1000:
        sys.exit(f"make_lv2_ttl.py: version {version!r} is not MAJOR.MINOR.PATCH with MINOR below 1000")
    major, minor, patch = map(int, parts)
    return 2 * (1000 * major + minor), 2 * patch


def port(index, kind, lines):
    body = ";\n\t\t".join([f"a {kind}", f"lv2:index {index}"] + lines)
    return f"[\n\t\t{body}\n\t]"


def dsp_ttl(uri, version):
    minor, micro = lv2_version(version)
    ports = []
    for symbol, name, direction, group, side in AUDIO:
        ports.append(port(len(ports), f"{direction} , lv2:AudioPort",
                          [f'lv2:symbol "{symbol}"', f'lv2:name "{name}"', f"pg:group <{uri}#{group}>", f"lv2:designation {side}"]))
    for p in PARAMETERS:
        ports.append(port(len(ports), "lv2:InputPort , lv2:ControlPort", control_port_lines(p)))
    ports.append(port(len(ports), "lv2:OutputPort , lv2:ControlPort",
                      ['lv2:symbol "latency"', 'lv2:name "Latency"', "lv2:designation lv2:latency",
                       "lv2:minimum 0", "lv2:maximum 64", "units:unit units:frame",
                       "lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI"]))
    ports.append(port(len(ports), "lv2:OutputPort , lv2:ControlPort",
                      ['lv2:symbol "level"', 'lv2:name "Output Level"', "lv2:minimum 0.0", "lv2:maximum 1.0",
                       "units:unit units:coef", "lv2:portProperty pprop:notOnGUI"]))
    ports.append(port(len(ports), "lv2:InputPort , lv2:ControlPort",
                      ['lv2:symbol "freeWheeling"', 'lv2:name "Free Wheeling"', "lv2:designation lv2:freeWheeling",
                       "lv2:default 0", "lv2:minimum 0", "lv2:maximum 1",
                       "lv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI"]))
    ports.append(port(len(ports), "lv2:InputPort , lv2:ControlPort",
                      ['lv2:symbol "enabled"', 'lv2:name "Enabled"', "lv2:designation lv2:enabled",
                       "lv2:default 1", "lv2:minimum 0", "lv2:maximum 1",
                       "lv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI"]))

    groups = "".join(f'<{uri}#{group}>\n\ta pg:{kind} , pg:StereoGroup ;\n\tlv2:symbol "{group}" ;\n\trdfs:label "{label}" .\n\n'
                     for group, kind, label in [("in", "InputGroup", "Input"), ("out", "OutputGroup", "Output")])
    return f"""{PREFIXES}
{groups}<{uri}>
	a lv2:Plugin , lv2:DistortionPlugin , doap:Project ;
	doap:name "KORVEL V2" ;
	doap:description "{DESCRIPTION}" ;
	doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;
	doap:maintainer [
		a foaf:Person ;
		foaf:name "Korvel Audio"
	] ;
	doap:release [
		a doap:Version ;
		doap:revision "{version}"
	] ;
	lv2:minorVersion {minor} ;
	lv2:microVersion {micro} ;
	ui:ui <{uri}:UI> ;
	lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;
	opts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;
	lv2:extensionData state:interface ;
	pg:mainInput <{uri}#in> ;
	pg:mainOutput <{uri}#out> ;
	lv2:port {" , ".join(ports)} .
"""


def ui_ttl(uri):
    notifications = " , ".join(f'[ ui:plugin <{uri}> ; lv2:symbol "{symbol}" ; ui:protocol ui:floatProtocol ]'
                               for symbol in [p["id"] for p in PARAMETERS] + ["level"])
    return f"""{PREFIXES}
<{uri}:UI>
	lv2:requiredFeature ui:parent , ui:idleInterface ;
	lv2:optionalFeature ui:resize , ui:touch , urid:map , opts:options ;
	lv2:extensionData ui:idleInterface , ui:resize ;
	opts:supportedOption ui:scaleFactor ;
	ui:portNotification {notifications} .
"""


def manifest_ttl(uri, version, dsp_binary, ui_binary):
    def link(name):
        return name.replace(" ", "%20")
    minor, micro = lv2_version(version)
    return f"""@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .

<{uri}>
	a lv2:Plugin ;
	lv2:minorVersion {minor} ;
	lv2:microVersion {micro} ;
	lv2:binary <{link(dsp_binary)}> ;
	rdfs:seeAlso <dsp.ttl> .

<{uri}:UI>
	a ui:X11UI ;
	lv2:binary <{link(ui_binary)}> ;
	rdfs:seeAlso <ui.ttl> .
"""


def main(bundle, uri, version, dsp_binary, ui_binary):
    bundle = Path(bundle)
    bundle.mkdir(parents=True, exist_ok=True)
    for name, text in [("manifest.ttl", manifest_ttl(uri, version, dsp_binary, ui_binary)), ("dsp.ttl", dsp_ttl(uri, version)), ("ui.ttl", ui_ttl(uri))]:
        (bundle / name).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
