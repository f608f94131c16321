"""A report scan by the console front end, for the end-to-end tests: runs it in a folder, checks the
exit code and the JSON report against its schema through `check`, and returns the JSON report,
Kestrel.log's text and what was printed."""
import json
import os
import subprocess
import sys


def report_scan(kestrel, schema, validator, check, folder, *args):
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run([kestrel, *args, "-R", "--json", "report.json"], cwd=folder, capture_output=True)
    check(result.returncode == 0, f"{args}: exit {result.returncode}: {result.stderr.decode(errors='replace')}")
    valid = subprocess.run([sys.executable, validator, schema, os.path.join(folder, "report.json")], capture_output=True)
    check(valid.returncode == 0, f"{args}: report.json is not valid: {valid.stdout.decode()}")
    with open(os.path.join(folder, "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    with open(os.path.join(folder, "Kestrel.log"), "rb") as f:
        log = f.read().decode("utf-16-le")
    return report, log, result.stdout.decode("utf-8", errors="replace")
