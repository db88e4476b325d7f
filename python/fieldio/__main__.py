"""python3 -m fieldio summary FILE | poles FILE | plot FILE -o OUT.png

summary and poles print what rec2col --summary --json and --poles --json
print (the same names and values); plot writes the picture of fieldio.plot.
A failure is one line "fieldio: ..." on standard error and exit status 1.
"""

import argparse
import json
import math
import sys

import fieldio


def _json_value(value):
    """As rec2col's JSON: a real that is not finite is null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _summary(arguments):
    figures = fieldio.summary(arguments.file, arguments.kind)
    print(json.dumps({name: _json_value(value) for name, value in figures.items()}))


def _poles(arguments):
    found = fieldio.poles(arguments.file, arguments.kind)
    names = ("number", "z_cm", "field", "phase_deg", "interior")
    rows = zip(*(found[name].tolist() for name in names))
    shown = ("pole", "z_cm", found["field_name"], "phase_deg", "interior")
    print(
        json.dumps(
            [
                {name: _json_value(int(value) if name == "interior" else value)
                 for name, value in zip(shown, row)}
                for row in rows
            ]
        )
    )


def _plot(arguments):
    fieldio.plot(arguments.file, arguments.output, arguments.kind)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m fieldio", description="b-field and trajectory record files"
    )
    parser.add_argument("--version", action="version", version=fieldio.__version__)
    commands = parser.add_subparsers(dest="command", required=True)
    for name, action, text in (
        ("summary", _summary, "the figures of rec2col --summary, as JSON"),
        ("poles", _poles, "the poles of rec2col --poles, as JSON"),
        ("plot", _plot, "the field (or path) and the poles' phase errors, as a picture"),
    ):
        command = commands.add_parser(name, help=text, description=text)
        command.add_argument("file", metavar="FILE")
        command.add_argument("-t", "--kind", choices=fieldio.KINDS, help="force the file's kind")
        if name == "plot":
            command.add_argument("-o", "--output", metavar="OUT", required=True,
                                 help="the picture's file (its suffix tells the format: .png, .pdf, .svg)")
        command.set_defaults(action=action)
    arguments = parser.parse_args(argv)
    try:
        arguments.action(arguments)
    except (OSError, ValueError, ImportError) as error:
        print(f"fieldio: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
