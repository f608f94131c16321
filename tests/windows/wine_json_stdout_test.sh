#!/usr/bin/env bash
# kestrel-console.exe -R --json - under Wine, as a collection tool runs it on Windows: standard
# output is the JSON report alone, in "\n" line ends (no text-mode "\r\n"), valid against the
# schema and the same as --json FILE writes but for the scan's date; the path of Kestrel.log goes
# to standard error. Wine's machine has no disk that can be opened, so the run ends with exit code 1
# and the report says why.
# Usage: wine_json_stdout_test.sh KESTREL_CONSOLE_EXE PYTHON SCHEMA VALIDATOR
set -u
exe=$(realpath "$1")
python=$2
schema=$3
validator=$4
source "$(dirname "$0")/common.sh"

export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
trap '"$wineserver" -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot --init >/dev/null 2>&1

folder=$WINEPREFIX/drive_c/collect
mkdir -p "$folder"
(cd "$folder" && timeout 120 "$wine" "$exe" -R --json - >"$WINEPREFIX/out.json" 2>"$WINEPREFIX/err.txt")
code=$?
(cd "$folder" && timeout 120 "$wine" "$exe" -R --json 'C:\collect\file.json' >/dev/null 2>&1)
file_code=$?

check "exit code 1: no disk could be opened (got $code)" test "$code" -eq 1
check "the same exit code as with --json FILE (got $file_code)" test "$file_code" -eq "$code"
check "standard output starts with the JSON" test "$(head -c 1 "$WINEPREFIX/out.json")" = "{"
check "no carriage return on standard output" bash -c "! grep -q $'\r' '$WINEPREFIX/out.json'"
check "standard output is valid against the schema" "$python" "$validator" "$schema" "$WINEPREFIX/out.json"
check "the report says why no disk was scanned" "$python" -c '
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if report["disksFound"] == 0 and report["noDisk"]["text"].startswith("No disk could be opened") else 1)' \
  "$WINEPREFIX/out.json"
check "the same report as --json FILE but for the date" "$python" -c '
import json, sys
a, b = (json.load(open(path, encoding="utf-8")) for path in sys.argv[1:])
for report in (a, b):
    report["system"]["date"] = None
sys.exit(0 if a == b else 1)' "$WINEPREFIX/out.json" "$folder/file.json"
check "the path of Kestrel.log on standard error" grep -q 'C:\\collect\\Kestrel.log' "$WINEPREFIX/err.txt"
check "Kestrel.log is written" test -s "$folder/Kestrel.log"
tally
