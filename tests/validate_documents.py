#!/usr/bin/env python3
"""Validates the demo host's documents against their JSON Schemas with python3-jsonschema.

    validate_documents.py SCHEMA_FOLDER
        checks every *.schema.json of the folder against the JSON Schema 2020-12 meta-schema,
        that every field it names is an identifier (lowerCamelCase, never a label with blanks),
        and that a definition ($defs) of one name is the same in every schema that has it:
        the same thing has the same fields in every document.
    validate_documents.py SCHEMA_FOLDER NAME=FILE...
        validates each document FILE against SCHEMA_FOLDER/NAME.schema.json; the document's
        own "format" must name that schema too ("NAME/version").

One line per fault on standard output ("FILE: /path/in/document: what"); exit 0 when there is
none, 1 when there is one, 2 for a bad command line or a validator that is not installed.
"""

import json
import os
import re
import sys

try:
    import jsonschema
except ImportError:
    print("validate_documents.py: python3-jsonschema is not installed (make test installs it)")
    sys.exit(2)


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def where(error):
    return "/" + "/".join(str(part) for part in error.absolute_path)


IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9]*$")


def field_names(node, at, out):
    """Every name under a "properties" keyword of the schema, with where it is."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "properties" and isinstance(value, dict):
                for name, sub in value.items():
                    out.append((at + "/" + name, name))
                    field_names(sub, at + "/" + name, out)
            else:
                field_names(value, at, out)
    elif isinstance(node, list):
        for value in node:
            field_names(value, at, out)


def check_schemas(folder):
    faults = []
    definitions = {}
    names = sorted(name for name in os.listdir(folder) if name.endswith(".schema.json"))
    if not names:
        return ["%s: no schema found" % folder]
    for name in names:
        schema = load(os.path.join(folder, name))
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.exceptions.SchemaError as error:
            faults.append("%s: not a valid schema: %s" % (name, error.message))
        names_found = []
        field_names(schema, "", names_found)
        for at, field in names_found:
            if not IDENTIFIER.match(field):
                faults.append("%s: %s: the field %r is not an identifier" % (name, at, field))
        for key, definition in schema.get("$defs", {}).items():
            if key in definitions and definitions[key][1] != definition:
                faults.append("%s: $defs/%s differs from the one of %s"
                              % (name, key, definitions[key][0]))
            definitions.setdefault(key, (name, definition))
    return faults


def check_documents(folder, pairs):
    faults = []
    validators = {}
    for pair in pairs:
        name, _, path = pair.partition("=")
        if not path:
            print("validate_documents.py: %s: expected NAME=FILE" % pair)
            sys.exit(2)
        if name not in validators:
            schema = load(os.path.join(folder, name + ".schema.json"))
            validators[name] = jsonschema.Draft202012Validator(schema)
        try:
            document = load(path)
        except (OSError, ValueError) as error:
            faults.append("%s: not a JSON document: %s" % (path, error))
            continue
        form = document.get("format") if isinstance(document, dict) else None
        if not isinstance(form, str) or form.split("/")[0] != name:
            faults.append("%s: its format %r is not one of %s" % (path, form, name))
        for error in sorted(validators[name].iter_errors(document), key=lambda e: list(e.absolute_path)):
            faults.append("%s: %s: %s" % (path, where(error), error.message[:300]))
    return faults


def main(arguments):
    if not arguments:
        print(__doc__.strip())
        return 2
    folder = arguments[0]
    faults = check_documents(folder, arguments[1:]) if arguments[1:] else check_schemas(folder)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
