#!/usr/bin/env bash
# kestrel --summary FOLDER [--csv]: a folder of reports made by kestrel on the demo machines, one a
# host folder as collection tools leave them, read back as one table; files that are no report of
# this format are named on standard error, left out, and fail the run.
# Needs KESTREL, EXAMPLES and PYTHON.
set -u
source "$(dirname "$0")/../checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

summary() {  # kestrel's arguments; standard output and error into $work/out and $work/err, code
  "$KESTREL" "$@" >"$work/out" 2>"$work/err"
  code=$?
}

# The reports: host folder | machine description | extra switches. The UEFI demo machine is made
# here, into the work folder.
"$PYTHON" "$EXAMPLES/make_uefi_example.py" "$work/uefi" >/dev/null || echo "FAILED: make_uefi_example.py"
fleet=$work/fleet
while IFS='|' read -r host machine switches; do
  case $machine in /*) ;; *) machine=$EXAMPLES/$machine ;; esac
  mkdir -p "$fleet/$host"
  read -ra extra <<<"$switches"
  (cd "$fleet/$host" && "$KESTREL" --machine "$machine" "${extra[@]}" --json report.json >/dev/null 2>&1) ||
    echo "FAILED: the report of $host"
done <<EOF
pc-clean|clean.json|
pc-faked|faked_table.json|--vbr
site-b/pc-hidden|hidden.json|
site-b/pc-old|old_mbr.json|--other-sectors
pc-weak|weakened_boot.json|
pc-uefi|$work/uefi/uefi.json|
pc-unreadable|unreadable.json|
EOF

# Only good reports: exit 0, one row a report, sorted by host.
summary --summary "$fleet"
check "good reports: exit 0 (got $code)" test "$code" -eq 0
check "good reports: nothing on standard error" test ! -s "$work/err"
check "the table: a heading and seven rows" test "$(wc -l <"$work/out")" -eq 8
# The table's columns are separated by two blanks or more; each row: host | disks | faked or hidden |
# bootkits | untrusted boot files | weakening settings | file.
rows=$(sed -E '1d; s/  +/|/g' "$work/out")
expected="pc-clean|2|0|-|0|0|pc-clean/report.json
pc-faked|1|1: HD0 FAKED|Possible Whistler MBR Code|0|0|pc-faked/report.json
pc-hidden|1|1: HD0 FAKED|Possible Whistler MBR Code|0|0|site-b/pc-hidden/report.json
pc-old|1|1: HD0 hidden|Possible Whistler MBR Code|0|0|site-b/pc-old/report.json
pc-uefi|1|0|-|3: \\EFI\\Boot\\bootx64.efi, \\EFI\\Microsoft\\Boot\\bootmgfw.efi, \\EFI\\Microsoft\\Boot\\bootmgr.efi|0|pc-uefi/report.json
pc-unreadable|1|0|-|0|0|pc-unreadable/report.json
pc-weak|1|0|-|0|4|pc-weak/report.json"
check "the table's rows" test "$rows" = "$expected"
[ "$rows" = "$expected" ] || diff <(echo "$expected") <(echo "$rows")
check "the heading" grep -qE '^HOST +DISKS +FAKED/HIDDEN MBR +BOOTKITS +UNTRUSTED BOOT FILES +WEAKENING SETTINGS +FILE$' "$work/out"

# The bad files beside them: each named once on standard error with why, left out, exit 1.
mkdir -p "$fleet/broken" "$fleet/future" "$fleet/huge" "$fleet/deep" "$fleet/other" "$fleet/cut"
printf '{"format": 1, "disks": [' >"$fleet/broken/report.json"
sed 's/^  "format": 1,$/  "format": 999,/' "$fleet/pc-clean/report.json" >"$fleet/future/report.json"
truncate -s 65M "$fleet/huge/report.json"
"$PYTHON" -c 'print("[" * 100000 + "]" * 100000)' >"$fleet/deep/report.json"
cp "$EXAMPLES/clean.json" "$fleet/other/machine.json"
# Format 1, but a member of another shape than the schema's.
sed 's/^  "disksFound": \([0-9]*\),$/  "disksFound": "\1",/' "$fleet/pc-clean/report.json" >"$fleet/cut/report.json"
echo '{"not": "a report"}' >"$fleet/pc-clean/notes.txt"  # not *.json: not looked at
summary --summary="$fleet"
check "bad files: exit 1 (got $code)" test "$code" -eq 1
check "bad files: the good rows stand" test "$(sed -E '1d; s/  +/|/g' "$work/out")" = "$expected"
while IFS='|' read -r file why; do
  check "$file: named once on standard error with '$why'" \
    test "$(grep -cF -- "kestrel: $file: $why" "$work/err")" -eq 1
done <<'EOF'
broken/report.json|not JSON: parse error
future/report.json|a report of format 999, and this Kestrel reads format 1: skipped
huge/report.json|68157440 bytes, more than a report's 64 MiB: skipped
deep/report.json|nested more than 64 levels deep
other/machine.json|not a Kestrel report: no "format" member
cut/report.json|a report of format 1 with a member out of shape: disksFound is not a whole number
EOF
check "bad files: one line each" test "$(wc -l <"$work/err")" -eq 6

# The same as comma-separated values, read back by Python's csv module.
summary --csv --summary "$fleet"
check "--csv: exit 1 with the bad files (got $code)" test "$code" -eq 1
check "--csv: the rows" "$PYTHON" - "$work/out" <<'EOF'
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as stream:
    rows = list(csv.DictReader(stream))
want = {
    "pc-clean": ("2", "0", "", "", "0", "", "0", "pc-clean/report.json"),
    "pc-faked": ("1", "1", "HD0 FAKED", "Possible Whistler MBR Code", "0", "", "0", "pc-faked/report.json"),
    "pc-hidden": ("1", "1", "HD0 FAKED", "Possible Whistler MBR Code", "0", "", "0", "site-b/pc-hidden/report.json"),
    "pc-old": ("1", "1", "HD0 hidden", "Possible Whistler MBR Code", "0", "", "0", "site-b/pc-old/report.json"),
    "pc-uefi": ("1", "0", "", "", "3",
                "\\EFI\\Boot\\bootx64.efi, \\EFI\\Microsoft\\Boot\\bootmgfw.efi, \\EFI\\Microsoft\\Boot\\bootmgr.efi",
                "0", "pc-uefi/report.json"),
    "pc-weak": ("1", "0", "", "", "0", "", "4", "pc-weak/report.json"),
    "pc-unreadable": ("1", "0", "", "", "0", "", "0", "pc-unreadable/report.json"),
}
columns = ("disks", "fakedOrHiddenMbrs", "fakedOrHiddenMbrDisks", "bootkits", "untrustedBootFiles",
           "untrustedBootFilePaths", "weakeningSettings", "file")
got = {row["host"]: tuple(row[c] for c in columns) for row in rows}
if got != want or [row["host"] for row in rows] != sorted(want):
    for host in sorted(set(got) | set(want)):
        if got.get(host) != want.get(host):
            print(host, "got", got.get(host), "want", want.get(host))
    sys.exit(1)
EOF

# A host folder named like a formula, with a comma and a control character: quoted, escaped and
# defused in the CSV, escaped in the table.
rm -rf "$fleet"/{broken,future,huge,deep,other,cut}
odd=$'=1+1,\x1b[2J'
mkdir -p "$fleet/$odd"
cp "$fleet/pc-clean/report.json" "$fleet/$odd/report.json"
# And one whose name is not UTF-8 and turns the line around (U+202E): both shown as escapes.
turned=$'pc-\xff\xe2\x80\xaeexe.gpj'
mkdir -p "$fleet/$turned"
cp "$fleet/pc-clean/report.json" "$fleet/$turned/report.json"
summary --summary "$fleet" --csv
check "odd host: exit 0 (got $code)" test "$code" -eq 0
check "odd host: defused, quoted and escaped in the CSV" grep -qF "\"'=1+1,\\x1B[2J\",2,0" "$work/out"
summary --summary "$fleet"
check "odd host: escaped in the table" grep -qF '=1+1,\x1B[2J ' "$work/out"
check "a host name that is not UTF-8 and reorders the line: escaped in the table" grep -qF 'pc-\xFF\u202Eexe.gpj ' "$work/out"
check "the table is UTF-8 without reordering characters" bash -c "iconv -f UTF-8 -t UTF-8 '$work/out' >/dev/null && ! grep -q $'\xe2\x80\xae' '$work/out'"
check "odd host: no control character on standard output" bash -c "! grep -q $'\x1b' '$work/out'"

# Wrong command lines (exit 2) and a folder that is not there (exit 1): nothing on standard output.
while IFS='|' read -r words want why; do
  read -ra args <<<"$words"
  summary "${args[@]}"
  check "$words: exit $want (got $code)" test "$code" -eq "$want"
  check "$words: says '$why'" grep -q -- "$why" "$work/err"
  check "$words: nothing on standard output" test ! -s "$work/out"
done <<EOF
--summary|2|needs the folder
--summary $fleet --summary $fleet|2|given twice
--summary $fleet -R|2|takes a folder and --csv
--machine $EXAMPLES/clean.json --summary $fleet|2|takes a folder and --csv
--summary $work/none|1|no folder
EOF

# An empty folder: the heading alone, a note, exit 0.
mkdir -p "$work/empty"
summary --summary "$work/empty"
check "empty folder: exit 0 (got $code)" test "$code" -eq 0
check "empty folder: the heading alone" test "$(wc -l <"$work/out")" -eq 1
check "empty folder: says so" grep -q 'no \*.json file found' "$work/err"

tally
