#!/usr/bin/env bash
# The console front end as a user meets it: exit codes, what it prints, what it writes.
# Needs KESTREL (the binary) and FIXTURES (the fixture folder).
set -u
source "$(dirname "$0")/../checks.sh"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

run() {  # runs kestrel in $work with the given arguments; sets code, out, err
  out=$(cd "$work" && "$KESTREL" "$@" 2>"$work/.err")
  code=$?
  err=$(cat "$work/.err")
  rm -f "$work/.err"
}

# A 512-byte file: the log beside it, its path on standard output, exit 0.
mkdir -p "$work/cases"
cp "$FIXTURES/ntfs_boot.bin" "$work/cases/mbr.bin"
run "$work/cases/mbr.bin"
check "analysis exits 0" test "$code" -eq 0
check "prints the log path" test "$out" = "$work/cases/Plover.log"
check "log starts with the title in UTF-16LE" \
  test "$(head -c 26 "$work/cases/Plover.log" | iconv -f UTF-16LE -t UTF-8)" = "Plover v1.1.1"
check "no listing without asm in the path" bash -c "! iconv -f UTF-16LE -t UTF-8 '$work/cases/Plover.log' | grep -q 16_BIT_ASM_CODE"

# A relative path is taken from the current folder; "asm" in the path adds the listing.
cp "$FIXTURES/ntfs_boot.bin" "$work/mbr_asm.bin"
run mbr_asm.bin
check "relative path works" test "$code" -eq 0 -a "$out" = "$work/Plover.log"
check "listing with asm in the path" bash -c "iconv -f UTF-16LE -t UTF-8 '$work/Plover.log' | grep -q 'XOR AX, AX'"

# A path with non-ASCII characters.
mkdir -p "$work/dossier-été"
cp "$FIXTURES/zeros.bin" "$work/dossier-été/secteur.bin"
run "$work/dossier-été/secteur.bin"
check "non-ASCII path" test "$code" -eq 0 -a -f "$work/dossier-été/Plover.log"
check "non-ASCII path printed in the log" \
  bash -c "iconv -f UTF-16LE -t UTF-8 '$work/dossier-été/Plover.log' | grep -q 'File : $work/dossier-été/secteur.bin'"

# Bad input: a clear message, a non-zero exit, nothing written.
rm -f "$work/Plover.log"
for bad in "missing.bin:no such file" "$FIXTURES/short_511.bin:511 bytes" "$FIXTURES/long_513.bin:513 bytes" \
           "cases:is a folder" "/no/such/folder/x.bin:no such folder"; do
  arg=${bad%%:*}
  want=${bad#*:}
  run "$arg"
  check "$arg exits non-zero" test "$code" -ne 0
  check "$arg says '$want'" bash -c "grep -q -- '$want' <<<\"\$1\"" _ "$err"
done
check "bad input writes no log" test ! -e "$work/Plover.log"

run
check "no argument: usage, exit 2" test "$code" -eq 2 -a -n "$err"
run x
check "a one-character argument: usage" test "$code" -eq 2
run --help
check "--help prints usage on standard output" test "$code" -eq 0 -a -n "$out"
# The command line's page has a row for every option that --help names.
options=$(grep -oE '(^|[ ,])(--[a-z][a-z-]+|-[A-Z])\b' <<<"$out" | tr -d ' ,' | sort -u)
check "--help names its options" test "$(wc -l <<<"$options")" -ge 15
for option in $options; do
  check "docs/command-line.md has a row for $option" bash -c 'grep "^|" "$1" | grep -qF -- "\`$2"' _ "$DOCS/command-line.md" "$option"
done

# A folder where the log cannot be written: its Plover.log is a folder that is not empty, so it can
# be neither deleted nor appended to (file modes do not stop root, who runs the tests in CI).
mkdir -p "$work/blocked/Plover.log/keep"
cp "$FIXTURES/zeros.bin" "$work/blocked/mbr.bin"
run "$work/blocked/mbr.bin"
check "unwritable log: non-zero exit" test "$code" -ne 0
check "unwritable log: says so" bash -c "grep -q 'cannot delete the old' <<<\"\$1\"" _ "$err"
check "unwritable log: input untouched" cmp -s "$work/blocked/mbr.bin" "$FIXTURES/zeros.bin"

# Scans of a simulated machine (EXAMPLES is the folder of the demo machines).
mkdir -p "$work/scan"
scan() {  # runs kestrel in $work/scan; sets code, out, err
  out=$(cd "$work/scan" && "$KESTREL" "$@" 2>"$work/.err")
  code=$?
  err=$(cat "$work/.err")
  rm -f "$work/.err"
}
has() { grep -qF -- "$2" <<<"$1"; }                 # text, then what it must contain
lacks() { ! grep -qF -- "$2" <<<"$1"; }
report() { iconv -f UTF-16LE -t UTF-8 "$work/scan/Kestrel.log"; }

scan --machine "$EXAMPLES/faked_table.json" -R
check "report scan exits 0" test "$code" -eq 0
check "report path printed last" test "$(tail -n 1 <<<"$out")" = "$work/scan/Kestrel.log"
check "results table shows the faked table" has "$out" "FAKED"
check "no colour codes when not on a terminal" lacks "$out" $'\x1b'
log=$(report)
check "report opens for a forum" test "${log:0:6}" = "[code]"
check "report closes for a forum" test "${log: -7}" = "[/code]"
check "report names the faked table" has "$log" "PARTITION TABLE FAKED"
check "dump files beside the report" test -f "$work/scan/Dump_Hdd0_DR0.mbr" -a -f "$work/scan/Dump_Hdd0_DR0.old"
check "no listing without -A" lacks "$log" "16_BIT_ASM_CODE"

scan --machine "$EXAMPLES/clean.json" -ra
check "-ra: the report carries the listing" has "$(report)" "16_BIT_ASM_CODE"

scan --machine "$EXAMPLES/full.json" -R --other-sectors --vbr --no-drivers
log=$(report)
check "--other-sectors and --vbr add their finds" has "$log" "PE file found in sector 2050"
check "--no-drivers leaves the driver check out" lacks "$log" "DRIVER  :"
check "the boxes ticked by default stay ticked" has "$log" "SystemStartOptions :"

rm -f "$work"/scan/Dump_*
scan --machine "$EXAMPLES/old_mbr.json" -D
check "-D exits 0" test "$code" -eq 0
check "-D lists the MBR dump" has "$out" "Dump_DR0.mbr"
check "-D lists the old MBR dump" has "$out" "Dump_DR0.old"
check "-D wrote them" test -f "$work/scan/Dump_DR0.mbr" -a -f "$work/scan/Dump_DR0.old"

scan --machine "$EXAMPLES/clean.json" -S 0 0 2048
check "-S dumps one sector" test "$code" -eq 0 -a -f "$work/scan/Dump_Hdd0_DR0_Sector2048.bin"
check "-S dumps the right sector" \
  cmp -s "$work/scan/Dump_Hdd0_DR0_Sector2048.bin" <(dd if="$EXAMPLES/images/system.img" bs=512 skip=2048 count=1 2>/dev/null)

for bad in "-S 0 0" "-S 0 0 -5" "-S 0 0 x" "-Q" "--frobnicate"; do
  # shellcheck disable=SC2086
  scan --machine "$EXAMPLES/clean.json" $bad
  check "'$bad' is refused with exit 2" test "$code" -eq 2 -a -n "$err"
done
scan -R
check "-R without a machine on this system: exit 2" test "$code" -eq 2 -a -n "$err"

# --json: the scan's records as JSON beside the report, valid against the schema for every demo
# machine with every extra scan; its numbers agree with the report's texts.
for machine in "$EXAMPLES"/*.json; do
  name=$(basename "$machine" .json)
  scan --machine "$machine" --other-sectors --vbr -A --json "$name.report.json"
  check "$name: --json exits 0 and prints both paths" \
    test "$code" -eq 0 -a "$(tail -n 2 <<<"$out")" = "$work/scan/Kestrel.log"$'\n'"$work/scan/$name.report.json"
  check "$name: the JSON report is valid" \
    "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" "$work/scan/$name.report.json" >/dev/null
done
check "the JSON report holds the faked table and the sizes as numbers" "$PYTHON" - "$work/scan/faked_table.report.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
disk = report["disks"][0]
assert report["format"] == 1 and report["disksFound"] == 1, report["disksFound"]
assert disk["table"] == "faked" and disk["oldShown"] is True, disk["table"]
assert isinstance(disk["size"]["bytes"], int) and disk["size"]["sectors"] == disk["size"]["bytes"] // 512
assert all(isinstance(p["size"]["bytes"], int) for p in disk["partitions"])
PY
scan --machine "$EXAMPLES/clean.json" --json "$work/no/such/folder/r.json"
check "--json into a missing folder: exit 1" test "$code" -eq 1
check "--json into a missing folder: the path named" has "$err" "r.json"
scan --machine "$EXAMPLES/clean.json" --json
check "--json without its file: exit 2" test "$code" -eq 2 -a -n "$err"

printf '{"version": 1, "disks": [{"hardDisk": 0, "dr": 0, "image": "missing.img"}]}' >"$work/scan/bad.json"
scan --machine "$work/scan/bad.json" -R
check "a bad machine file: exit 1" test "$code" -eq 1
check "a bad machine file: the message names the file" has "$err" "bad.json"

# --efivars: a folder of UEFI variables for the disks of an offline machine, refused alone, twice,
# and when it is no folder.
mkdir -p "$work/efi/vars"
truncate -s 1M "$work/efi/disk.img"
while IFS='|' read -r want_code want args; do
  # shellcheck disable=SC2086
  run $args
  check "kestrel $args: exit $want_code" test "$code" -eq "$want_code"
  [ -z "$want" ] || check "kestrel $args: says '$want'" has "$err" "$want"
done <<'CASES'
0||--image efi/disk.img --efivars efi/vars -R
2|goes with disks to scan|--efivars efi/vars -R
2|given twice|--image efi/disk.img --efivars efi/vars --efivars=efi/vars -R
2|needs the path of a folder|--image efi/disk.img -R --efivars
1|--efivars efi/missing: No such file or directory|--image efi/disk.img --efivars efi/missing -R
1|--efivars efi/disk.img: not a folder|--image efi/disk.img --efivars efi/disk.img -R
CASES

tally
