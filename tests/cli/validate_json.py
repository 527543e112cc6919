#!/usr/bin/python3
"""Checks JSON documents against gaugehost.schema.json (Debian's python3-jsonschema).

    validate_json.py SCHEMA [DOCUMENT...]

Checks the schema itself against JSON Schema 2020-12, then each DOCUMENT (standard input when
none is named). Each document that does not match is named with its errors, found against the
document's own part of the schema (by its command and request) so that they say what is wrong
rather than that no part matched. Exit status 0 when every one matches, 1 when one does not, 2 for
a file that cannot be read or is no JSON.
"""
import json
import sys

from jsonschema import Draft202012Validator

# The part of the schema each kind of document is checked against, by command (and request).
PARTS = {
    "inspect": "inspectDocument",
    "run": "runDocument",
    "play": "playDocument",
    "compare": "compareDocument",
    ("serve", "/api/gauge"): "serveGaugeDocument",
    ("serve", "/api/frame"): "serveFrameDocument",
    ("serve", "/api/scenario"): "serveScenarioDocument",
}


def part_of(document):
    if isinstance(document, list):
        document = document[0] if document else {}
    if not isinstance(document, dict):
        return None
    command = document.get("command")
    return PARTS.get((command, document.get("request")) if command == "serve" else command)


def errors_of(schema, document):
    validator = Draft202012Validator(schema)
    if validator.is_valid(document):
        return []
    part = part_of(document)
    if part is not None:
        narrowed = dict(schema)
        narrowed.pop("oneOf")
        narrowed["$ref"] = f"#/$defs/{part}"
        items = document if isinstance(document, list) else [document]
        found = []
        for item in items:
            found += Draft202012Validator(narrowed).iter_errors(item)
        if found:
            return found
    return list(validator.iter_errors(document))


def describe(error):
    where = "".join(f"[{p!r}]" for p in error.absolute_path) or "(the document)"
    return f"  at {where}: {error.message[:300]}"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as file:
            schema = json.load(file)
        Draft202012Validator.check_schema(schema)
    except (OSError, ValueError) as error:
        print(f"validate_json: {argv[1]}: {error}", file=sys.stderr)
        return 2
    except Exception as error:  # the schema is no valid JSON Schema
        print(f"validate_json: {argv[1]}: {getattr(error, 'message', error)}", file=sys.stderr)
        return 2
    status = 0
    for name in argv[2:] or ["-"]:
        try:
            text = sys.stdin.read() if name == "-" else open(name, encoding="utf-8").read()
            document = json.loads(text)
        except (OSError, ValueError) as error:
            print(f"validate_json: {name}: {error}", file=sys.stderr)
            return 2
        errors = errors_of(schema, document)
        if errors:
            print(f"{name}: does not match the schema", file=sys.stderr)
            for error in sorted(errors, key=lambda e: list(map(str, e.absolute_path)))[:20]:
                print(describe(error), file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
