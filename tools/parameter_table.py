#!/usr/bin/python3
"""The parameters' table (parameters.json at the top of the checkout): load() reads and checks it
for the Python side (the LV2's Turtle and its check); run as a program, it writes the C++ header
the plug-in, its LV2 wrapper, the programs and the tests include.

    parameter_table.py TABLE HEADER
"""
import json
import math
import sys
from pathlib import Path

TABLE = Path(__file__).resolve().parent.parent / "parameters.json"
KINDS = ("steps", "continuous", "toggle", "choice")
FIELDS = ("id", "name", "kind", "minimum", "maximum", "step", "default", "unit", "labels", "help")


def load(path=TABLE):
    """The parameters, in host order, each a dict of FIELDS; exits with why if the table is wrong."""
    def refuse(why):
        sys.exit(f"parameter_table.py: {path}: {why}")

    parameters = json.loads(Path(path).read_text(encoding="utf-8"))["parameters"]
    for p in parameters:
        if sorted(p) != sorted(FIELDS):
            refuse(f"a row's fields are {sorted(p)}, not {sorted(FIELDS)}")
        name = p["id"]
        if p["kind"] not in KINDS:
            refuse(f"{name}: kind {p['kind']!r} is not one of {KINDS}")
        if not p["minimum"] <= p["default"] <= p["maximum"] or p["step"] <= 0:
            refuse(f"{name}: the default must lie in the range and the step be positive")
        steps = (p["maximum"] - p["minimum"]) / p["step"]
        if abs(steps - round(steps)) > 1e-9 or not math.isclose(p["minimum"] + round((p["default"] - p["minimum"]) / p["step"]) * p["step"], p["default"]):
            refuse(f"{name}: the range and the default must lie on the step's grid")
        if p["kind"] == "toggle" and (p["minimum"], p["maximum"], p["step"]) != (0, 1, 1):
            refuse(f"{name}: a toggle runs from 0 to 1 in one step")
        if p["kind"] == "choice" and [v for v, _ in p["labels"]] != list(range(p["maximum"] + 1)):
            refuse(f"{name}: a choice labels each index from 0")
    if len({p["id"] for p in parameters}) != len(parameters):
        refuse("two parameters share an ID")
    return parameters


def literal(value):
    return f"{float(value)!r}f"


def text(value):
    return json.dumps(value, ensure_ascii=False)


def header(parameters, table_name):
    lines = [f"// Made from {table_name} by tools/parameter_table.py when the build is configured: edit the",
             "// table, not this file.",
             "#pragma once",
             "",
             "namespace korvel::parameters",
             "{",
             "enum class Kind",
             "{",
             "    steps, // a number on the grid of its step",
             "    continuous,",
             "    toggle, // 0 off, 1 on",
             "    choice // an index, each with its label",
             "};",
             "",
             "struct Label",
             "{",
             "    float value;",
             "    const char* word;",
             "};",
             "",
             "struct Parameter",
             "{",
             "    const char* id;",
             "    const char* name;",
             "    Kind kind;",
             "    float minimum, maximum, step, defaultValue;",
             "    const char* unit; // empty when it has none",
             "    const Label* labels;",
             "    int numLabels;",
             "    const char* help; // korvel-render's words for it",
             "};",
             ""]
    for p in parameters:
        if p["labels"]:
            words = ", ".join(f"{{ {literal(v)}, {text(w)} }}" for v, w in p["labels"])
            lines.append(f"inline constexpr Label {p['id']}Labels[] = {{ {words} }};")
    for p in parameters:
        labels = f"{p['id']}Labels, {len(p['labels'])}" if p["labels"] else "nullptr, 0"
        numbers = ", ".join(literal(p[k]) for k in ("minimum", "maximum", "step", "default"))
        lines.append(f"inline constexpr Parameter {p['id']} {{ {text(p['id'])}, {text(p['name'])}, Kind::{p['kind']}, {numbers}, "
                     f"{text(p['unit'])}, {labels}, {text(p['help'])} }};")
    lines += ["",
              f"inline constexpr int count = {len(parameters)};",
              "inline constexpr const Parameter* all[count] = { " + ", ".join("&" + p["id"] for p in parameters) + " };",
              "} // namespace korvel::parameters",
              ""]
    return "\n".join(lines)


def main(table, out):
    out = Path(out)
    made = header(load(table), Path(table).name)
    # Written only when it changes, so a reconfigure rebuilds nothing that includes it.
    if not out.exists() or out.read_text(encoding="utf-8") != made:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(made, encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
