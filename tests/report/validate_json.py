#!/usr/bin/env python3
"""Validates JSON documents against a JSON Schema.

usage: validate_json.py SCHEMA FILE...

Prints "FILE: valid" or "FILE: invalid" for each file on standard output, and each fault, with
the path to the value, on standard error.

Exit status: 0 when every file is valid, 1 when one is not, 2 when the schema itself is wrong or a
file cannot be read or parsed, 77 when the jsonschema module is missing (Debian package
python3-jsonschema).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("validate_json.py: the jsonschema module is missing (Debian package python3-jsonschema)", file=sys.stderr)
    sys.exit(77)


def load(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        schema = load(argv[1])
        validator_class = jsonschema.validators.validator_for(schema)
        validator_class.check_schema(schema)
    except (OSError, ValueError, jsonschema.exceptions.SchemaError) as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 2
    validator = validator_class(schema)
    status = 0
    for path in argv[2:]:
        try:
            document = load(path)
        except (OSError, ValueError) as error:
            print(f"{path}: {error}", file=sys.stderr)
            return 2
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors:
            where = "".join(f"[{p!r}]" if isinstance(p, int) else f".{p}" for p in error.absolute_path) or "(top)"
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
        print(f"{path}: {'invalid' if errors else 'valid'}")
        if errors:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
