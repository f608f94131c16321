#!/usr/bin/env python3
"""The Velociraptor artifact of contrib/velociraptor, without Velociraptor: its YAML parses into an
artifact with a tool and sources; every member of the JSON report that its VQL reads is where
docs/report.schema.json puts it, and each column it makes of a member is named by that member; and
the switches it runs kestrel-console.exe with are accepted by the console front end, whose JSON
report is then all of standard output.

    velociraptor_artifact_test.py ARTIFACT SCHEMA KESTREL EXAMPLES VALIDATOR
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

artifact_path, schema_path, kestrel, examples, validator = sys.argv[1:6]
failures = []


def check(what, condition):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


with open(artifact_path, encoding="utf-8") as stream:
    artifact = yaml.safe_load(stream)
with open(schema_path, encoding="utf-8") as stream:
    schema = json.load(stream)

# The artifact's frame: a client artifact for Windows with the console exe as its tool.
check("a Custom. name", artifact.get("name", "").startswith("Custom."))
check("type CLIENT", artifact.get("type") == "CLIENT")
check("a Windows precondition", "windows" in artifact.get("precondition", ""))
tools = artifact.get("tools") or []
check("one tool with a name, a url and an expected hash (64 hexadecimal digits)",
      len(tools) == 1 and tools[0].get("name") and tools[0].get("url") and
      re.fullmatch(r"[0-9a-f]{64}", str(tools[0].get("expected_hash"))))
sources = artifact.get("sources") or []
names = [source.get("name") for source in sources]
check("the sources Run, Disks, Findings, BootFiles, Report", names == ["Run", "Disks", "Findings", "BootFiles", "Report"])
# The sources share the first one's scope (Velociraptor's serial mode) only without preconditions
# of their own.
check("no source has a precondition of its own", all("precondition" not in source for source in sources))
vql = "\n".join(source.get("query", "") for source in sources)
check("FetchBinary fetches the tool by its name", 'FetchBinary(ToolName="%s")' % tools[0].get("name") in vql)


def resolve(node):
    """A schema node with its $ref followed."""
    while isinstance(node, dict) and "$ref" in node:
        name = node["$ref"].split("/")[-1]
        node = schema["$defs"][name]
    return node


def alternatives(node):
    """The object forms a node can take: itself, or each branch of its oneOf/anyOf."""
    node = resolve(node)
    branches = node.get("oneOf") or node.get("anyOf")
    if branches:
        found = []
        for branch in branches:
            found.extend(alternatives(branch))
        return found
    return [node]


def member(nodes, name):
    """The schema nodes of member `name` in any of `nodes`' object forms."""
    found = []
    for node in nodes:
        for form in alternatives(node):
            properties = form.get("properties", {})
            if name in properties:
                found.append(properties[name])
    return found


def walk(nodes, path):
    for name in path:
        nodes = member(nodes, name)
        if not nodes:
            return []
    return nodes


def items(nodes):
    found = []
    for node in nodes:
        for form in alternatives(node):
            if form.get("type") == "array" and "items" in form:
                found.append(form["items"])
    return found


# What each name of the VQL stands for: the parsed report is the schema's root; a name bound by
# "SELECT _value AS Name FROM items(item=Base.a.b)" is an element of that array.
bound = {"Parsed": [schema], "Report": [schema]}
for name, base, path in re.findall(r"SELECT _value AS (\w+) FROM items\(item=(\w+)((?:\.\w+)+)\)", vql):
    check("%s is bound to an array of a known name (%s%s)" % (name, base, path), base in bound)
    elements = items(walk(bound.get(base, []), path.lstrip(".").split(".")))
    check("%s%s is an array of the schema" % (base, path), bool(elements))
    bound[name] = elements
check("the VQL binds Disk, Finding, Esp and File", {"Disk", "Finding", "Esp", "File"} <= set(bound))

reads = re.findall(r"\b(%s)((?:\.\w+)+)" % "|".join(bound), vql)
check("the VQL reads members of the report", len(reads) > 30)
for base, path in reads:
    names_read = path.lstrip(".").split(".")
    check("%s%s is in the schema" % (base, path), bool(walk(bound[base], names_read)))

# A column made of a member is named by it: "Disk.code.name AS name".
columns = re.findall(r"\b(?:%s)(?:\.\w+)*\.(\w+) AS (\w+)" % "|".join(bound), vql)
check("the VQL names columns by members", len(columns) > 25)
for read, column in columns:
    check("the column %s is named by its member %s" % (column, read), read == column)

# The command line: the words after the tool's path, run by the Linux console front end on a demo
# machine. Exit code 0, and standard output the JSON report alone, valid against the schema.
argv = re.search(r'execve\(\s*argv=\[(\w+\[0\]\.\w+(?:,\s*"[^"]*")*)\]', vql)
check("execve runs the tool by argv", argv is not None)
words = re.findall(r'"([^"]*)"', argv.group(1)) if argv else []
check("the tool's path comes first, then its switches", argv is not None and argv.group(1).strip().startswith("Tool[0]."))
check("the switches ask for the JSON report on standard output", words[-2:] == ["--json", "-"])
with tempfile.TemporaryDirectory() as folder:
    for machine in ("faked_table.json", "clean.json"):
        run = subprocess.run([kestrel, "--machine", os.path.join(examples, machine)] + words, cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check("%s %s: exit code 0 (got %d: %s)" % (machine, " ".join(words), run.returncode, run.stderr.decode()),
              run.returncode == 0)
        report_path = os.path.join(folder, "stdout.json")
        with open(report_path, "wb") as stream:
            stream.write(run.stdout)
        valid = subprocess.run([sys.executable, validator, schema_path, report_path], stdout=subprocess.DEVNULL)
        check("%s: standard output is the JSON report, valid against the schema" % machine, valid.returncode == 0)
        # What the VQL reads is there in the report it gets, for the members every report has.
        report = json.loads(run.stdout) if valid.returncode == 0 else {}
        check("%s: a disk row for each disk" % machine, len(report.get("disks", [])) == report.get("disksFound"))

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
