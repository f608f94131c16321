#!/usr/bin/env bash
# Bad input to the console front end, as a table: for each row a fresh folder is set up, kestrel
# runs in it, and the row holds when the exit code and the message on standard error are the ones
# expected and the folder holds afterwards exactly what it held before plus the files the row
# names (same names, same sizes, same content). docs/bad-input.md is this table for users.
# Needs KESTREL (the binary) and EXAMPLES (the demo machines, for a disk image).
set -u
passed=0
failed=0
work=$(mktemp -d)
trap 'chattr -R -i "$work" 2>/dev/null; rm -rf "$work"' EXIT
image=$EXAMPLES/images/system.img

fail() {
  failed=$((failed + 1))
  echo "FAILED: $row: $*"
}

# Every file and folder below the folder with its size, and the digest of every file but the large
# sparse one, one per line, sorted.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%y %s %p\n' | sort && find . -type f -size -2M -exec md5sum {} + | sort -k2); }

# The machine description of a row: one disk with `image`, plus the JSON given.
machine() { printf '{"version": 1, "clock": "2012-05-04 09:15:00", "disks": [%s]}' "$1" >"$case/m.json"; }

# row "what" EXIT "message part" "files the run may add, separated by |" -- kestrel arguments
# (setup happens before the call, in $case; the arguments may use $case).
row() {
  row=$1
  local want_code=$2 want_err=$3 added=$4
  shift 5
  local before after expected
  before=$(snapshot "$case")
  out=$(cd "$case" && timeout 60 "$KESTREL" "$@" 2>"$work/err")
  code=$?
  err=$(cat "$work/err")
  if [ "$code" -ne "$want_code" ]; then fail "exit $code, expected $want_code (stderr: $err)"; return; fi
  if [ -n "$want_err" ] && ! grep -aqF -- "$want_err" <<<"$err"; then fail "stderr lacks '$want_err': $err"; return; fi
  if [ -z "$want_err" ] && [ -n "$err" ]; then fail "unexpected stderr: $err"; return; fi
  if [ "$(wc -l <<<"$err")" -gt 1 ]; then fail "the message is not one line: $err"; return; fi
  local files=()
  [ -z "$added" ] || IFS='|' read -r -a files <<<"$added"
  for file in "${files[@]}"; do
    [ -e "$case/$file" ] || { fail "$file was not written"; return; }
  done
  after=$(snapshot "$case")
  expected=$before
  for file in "${files[@]}"; do
    after=$(grep -avF -- " ./$file" <<<"$after" | grep -avF -- "  ./$file")
  done
  [ "$after" = "$expected" ] || { fail "the folder changed:"$'\n'"$(diff <(echo "$expected") <(echo "$after"))"; return; }
  passed=$((passed + 1))
}

fresh() { rm -rf "$work/case"; mkdir "$work/case"; case=$work/case; }

# --- The single-file analysis -----------------------------------------------------------------------

fresh; : >"$case/f.bin"
row "a file of 0 bytes" 1 "0 bytes; the analysis takes a file of exactly 512 bytes" "" -- "$case/f.bin"
fresh; head -c 511 "$image" >"$case/f.bin"
row "a file of 511 bytes" 1 "511 bytes" "" -- "$case/f.bin"
fresh; head -c 513 "$image" >"$case/f.bin"
row "a file of 513 bytes" 1 "513 bytes" "" -- "$case/f.bin"
fresh; truncate -s 1G "$case/f.bin"
row "a file of 1 GiB (sparse)" 1 "1073741824 bytes" "" -- "$case/f.bin"
fresh; mkdir "$case/d"
row "a folder" 1 "is a folder, not a file" "" -- "$case/d"
fresh
row "a missing file" 1 "no such file" "" -- "$case/missing.bin"
fresh
row "a file in a missing folder" 1 "no such folder" "" -- "$case/nowhere/f.bin"
fresh; mkfifo "$case/f.bin"
row "a named pipe (nothing ever written to it)" 1 "0 bytes" "" -- "$case/f.bin"
fresh; ln -s /dev/zero "$case/f.bin"
row "a link to a device" 1 "0 bytes" "" -- "$case/f.bin"
fresh; long=$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..100}); mkdir -p "$case/$long"
head -c 512 "$image" >"$case/$long/f.bin"
row "a path of over 300 characters" 0 "" "$long/Plover.log" -- "$case/$long/f.bin"
[ "$out" = "$case/$long/Plover.log" ] || fail "printed '$out'"
fresh
row "a file name of 300 characters" 1 "not a valid full path" "" -- "$case/$(printf 'n%.0s' {1..300}).bin"
fresh; mkdir "$case/été 日本 😀"; head -c 512 "$image" >"$case/été 日本 😀/secteur.bin"
row "a path with non-ASCII characters" 0 "" "été 日本 😀/Plover.log" -- "$case/été 日本 😀/secteur.bin"
iconv -f UTF-16LE -t UTF-8 "$case/été 日本 😀/Plover.log" | grep -qF "File : $case/été 日本 😀/secteur.bin" ||
  fail "the log does not name the path"
fresh; mkdir "$case/"$'x\xff'; head -c 512 "$image" >"$case/"$'x\xff/f.bin'
row "a path that is not valid UTF-8" 0 "" $'x\xff/Plover.log' -- "$case/"$'x\xff/f.bin'
[ "$out" = "$case/"$'x\xff/Plover.log' ] || fail "printed '$out'"
fresh; mkdir -p "$case/Plover.log/keep"; head -c 512 "$image" >"$case/f.bin"
row "a folder where the log cannot be written" 1 "cannot delete the old $case/Plover.log: is a folder, not a file; no analysis written" "" -- "$case/f.bin"
fresh; mkdir "$case/Plover.log"; head -c 512 "$image" >"$case/f.bin"
row "an empty folder named like the log is kept" 1 "cannot delete the old $case/Plover.log: is a folder, not a file; no analysis written" "" -- "$case/f.bin"
fresh; head -c 512 "$image" >"$case/-x.bin"
row "a file name that begins with -" 2 "give --machine FILE" "" -- -x.bin
row "the same, written ./-x.bin" 0 "" "Plover.log" -- ./-x.bin
fresh; head -c 512 "$image" >"$case/Plover.log"
row "the file is the log itself" 1 "$case/Plover.log: is the analysis log itself" "" -- "$case/Plover.log"
fresh; head -c 512 "$image" >"$case/Plover.log"; ln -s Plover.log "$case/f.bin"
row "the file is a link to the log" 1 "$case/f.bin: is the analysis log itself" "" -- "$case/f.bin"
fresh; head -c 512 "$image" >"$case/Plover.log"; ln "$case/Plover.log" "$case/f.bin"
row "the file is another name of the log" 1 "is the analysis log itself" "" -- "$case/f.bin"
# A folder that cannot be changed (immutable, which stops root too) holding a writable old log.
fresh; mkdir "$case/ro"; head -c 512 "$image" >"$case/ro/f.bin"; printf 'old report' >"$case/ro/Plover.log"
if chattr +i "$case/ro" 2>/dev/null; then
  row "an old log that cannot be deleted" 1 "cannot delete the old $case/ro/Plover.log: access denied; no analysis written" "" -- "$case/ro/f.bin"
  chattr -i "$case/ro"
  rm "$case/ro/Plover.log"
  chattr +i "$case/ro"
  row "a folder that cannot be changed, without an old log" 1 "cannot write $case/ro/Plover.log: access denied" "" -- "$case/ro/f.bin"
  chattr -i "$case/ro"
else
  echo "skipped: an old log that cannot be deleted (chattr +i refused here)"
fi
for target in target.txt nowhere dir; do
  fresh; head -c 512 "$image" >"$case/f.bin"; printf keep >"$case/target.txt"; mkdir "$case/dir"; printf keep >"$case/dir/x"
  ln -s "$case/$target" "$case/Plover.log"
  row "an old log that is a link to $target" 1 "cannot delete the old $case/Plover.log: a link stands there (output files never follow links); no analysis written" "" -- "$case/f.bin"
done
fresh; mkdir "$case/"$'a\e[2Jb'; head -c 512 "$image" >"$case/"$'a\e[2Jb/f.bin'
row "a path with a control character" 0 "" $'a\e[2Jb/Plover.log' -- "$case/"$'a\e[2Jb/f.bin'
[ "$out" = "$case/a\x1B[2Jb/Plover.log" ] || fail "printed '$out'"
fresh
row "a missing disk image whose name holds a control character" 1 "kestrel: $case/a\x1B[2Jb.img: cannot be opened" \
  "Kestrel.log|Dump_Hdd1_DR1.mbr" -- --image "$case/"$'a\e[2Jb.img' --image "$image" -R
fresh; ln -s loop-b.bin "$case/loop-a.bin"; ln -s loop-a.bin "$case/loop-b.bin"
row "a loop of links" 1 "$case/loop-a.bin: a loop of links, or too many links in the path" "" -- "$case/loop-a.bin"
fresh
row "a missing file whose name holds a line break" 1 "$case/x\ny.bin: no such file" "" -- "$case/"$'x\ny.bin'

# --- Machine descriptions ----------------------------------------------------------------------------

bad_machine() {  # what, JSON text, message part
  fresh
  printf '%s' "$2" >"$case/m.json"
  row "$1" 1 "$3" "" -- --machine m.json -R
}
bad_machine "an empty file" "" "m.json: line 1, column 1: syntax error"
bad_machine "a truncated description" '{"version": 1, "disks": [{"image": "x.img"}' "m.json: line 1, column 44: syntax error"
bad_machine "a comma too many" '{"version": 1,}' "syntax error"
bad_machine "text that is not UTF-8" $'{"version": 1, "note": "\xff"}' "ill-formed UTF-8"
bad_machine "an array at the top" '[{"version": 1}]' "m.json: expected a JSON object at the top"
bad_machine "no version" '{"disks": []}' "m.json: version: missing"
bad_machine "version 2" '{"version": 2}' "m.json: version: expected 1"
bad_machine "version as text" '{"version": "1"}' "m.json: version: expected 1"
bad_machine "disks not an array" '{"version": 1, "disks": {}}' "m.json: disks: expected an array"
bad_machine "a number as text" '{"version": 1, "disks": [{"hardDisk": "0", "size": 512}]}' "disks[0].hardDisk: expected a whole number"
bad_machine "a choice as a number" '{"version": 1, "disks": [{"media": 1, "size": 512}]}' 'disks[0].media: expected "fixed"'
bad_machine "an object as text" '{"version": 1, "disks": [{"readPaths": "answers", "size": 512}]}' "disks[0].readPaths: expected an object"
bad_machine "a misspelt field" '{"version": 1, "disk": []}' "m.json: disk: unknown field"
bad_machine "a field name with a line break" $'{"version": 1, "a\\nb": 1}' 'm.json: a\nb: unknown field'
bad_machine "a negative number" '{"version": 1, "disks": [{"hardDisk": -1, "size": 512}]}' "disks[0].hardDisk: expected a whole number from 0 to 15, not -1"
bad_machine "a negative size" '{"version": 1, "disks": [{"size": -512}]}' "disks[0].size: expected a whole number from 0 to 9223372036854775807, not -512"
bad_machine "a size of 2^64" '{"version": 1, "disks": [{"size": 18446744073709551616}]}' "disks[0].size: expected a whole number"
bad_machine "a size of 1e30" '{"version": 1, "disks": [{"size": 1e30}]}' "disks[0].size: expected a whole number"
bad_machine "a size of 1e400 (beyond what the JSON library holds)" '{"version": 1, "disks": [{"size": 1e400}]}' "m.json: disks[0].size: number overflow parsing '1e400'"
bad_machine "a size of 2^64 - 1" '{"version": 1, "disks": [{"size": 18446744073709551615}]}' "not 18446744073709551615"
bad_machine "hard disk 16" '{"version": 1, "disks": [{"hardDisk": 16, "size": 512}]}' "not 16"
bad_machine "a version number too large" '{"version": 1, "os": {"major": 99999999999}}' "os.major: expected a whole number from 0 to 4294967295"
bad_machine "a date that does not exist" '{"version": 1, "clock": "2013-02-29 10:00:00"}' "clock: expected local time"
bad_machine "the same disk twice" '{"version": 1, "disks": [{"size": 512}, {"size": 1024}]}' "disks[1]: the same disk as disks[0]"
bad_machine "a disk without image or size" '{"version": 1, "disks": [{}]}' 'disks[0]: expected "image" or "size"'
bad_machine "a missing image" '{"version": 1, "disks": [{"image": "nothing.img"}]}' 'disks[0].image: cannot open'
bad_machine "an image that is a folder" '{"version": 1, "disks": [{"image": "."}]}' "is not a regular file"
bad_machine "a 100000-deep nest of arrays" "$(printf '[%.0s' {1..100000})$(printf ']%.0s' {1..100000})" "expected a JSON object at the top"
fresh
row "a missing description" 1 "missing.json: cannot read" "" -- --machine missing.json -R
fresh; mkdir "$case/m.json"
row "a description that is a folder" 1 "m.json: cannot read" "" -- --machine m.json -R
fresh; { printf '{"version": 1, "note": "'; head -c $((17 << 20)) /dev/zero | tr '\0' x; printf '"}'; } >"$case/m.json"
row "a description of 17 MiB" 1 "larger than" "" -- --machine m.json -R

# Descriptions that load, of disks that answer badly: the scan goes on and says what it saw.
fresh; head -c 100 "$image" >"$case/d.img"; machine '{"image": "d.img"}'
row "an image shorter than sector 0" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
cmp -s "$case/Dump_Hdd0_DR0.mbr" <({ head -c 100 "$image"; head -c 412 /dev/zero; }) || fail "the dump is not the short image and zeros"
fresh; : >"$case/d.img"; machine '{"image": "d.img"}'
row "an empty image" 0 "" "Kestrel.log" -- --machine m.json -R
grep -q "UNREADABLE MBR" <<<"$out" || fail "not marked unreadable"
fresh; machine "{\"image\": \"$image\", \"readPaths\": {\"standard\": \"timeout\", \"ata\": \"timeout\", \"scsi\": \"timeout\", \"ide\": \"timeout\"}}"
row "a disk whose every read times out" 0 "" "Kestrel.log" -- --machine m.json -R
grep -q "UNREADABLE MBR \.\.\.\." <<<"$out" || fail "not marked unreadable"
fresh; machine "{\"image\": \"$image\", \"readPaths\": {\"ata\": \"timeout\", \"scsi\": \"fails\"}}"
row "a disk whose drive reads fail, the standard read answers" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
grep -q "Unknown MBR Code \.\.\.\." <<<"$out" || fail "the markers of the failed reads are missing"
fresh; machine "{\"image\": \"$image\"}, {\"hardDisk\": 1, \"dr\": 1, \"image\": \"$image\", \"readPaths\": {\"standard\": \"fails\", \"ata\": \"fails\", \"scsi\": \"fails\", \"ide\": \"fails\"}}"
row "a second disk that fails every read" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
grep -q 'Harddisk0\\DR0 .*Unknown MBR Code  ' <<<"$out" || fail "the first disk is not reported whole"
fresh; machine "{\"image\": \"$image\", \"size\": 9223372036854775807}"
row "a disk of the largest size" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
fresh; machine "{\"image\": \"$image\"}"
row "a sector past the end of the disk" 1 "cannot read sector 4096 of \\Device\\Harddisk0\\DR0" "" -- --machine m.json -S 0 0 4096
row "a sector of a disk that is not there" 1 "cannot read sector 0 of \\Device\\Harddisk3\\DR3" "" -- --machine m.json -S 3 3 0
fresh; machine "{\"image\": \"$image\", \"readPaths\": {\"standard\": \"timeout\", \"ata\": \"timeout\", \"scsi\": \"timeout\", \"ide\": \"timeout\"}}"
row "a sector of a disk whose reads time out" 1 "cannot read sector 1 of" "" -- --machine m.json -S 0 0 1
fresh; printf '{"version": 1, "disks": []}' >"$case/m.json"
row "a machine without disks: the report" 1 "No disk could be opened (status 0xC0000034: no such device)" "Kestrel.log" -- --machine m.json -R
iconv -f UTF-16LE -t UTF-8 "$case/Kestrel.log" | tr -d '\r' | tail -n 2 | head -n 1 | grep -qx 'No disk could be opened (status 0xC0000034: no such device)' ||
  fail "the report does not end with the no-disk line"
fresh; printf '{"version": 1, "disks": []}' >"$case/m.json"
row "a machine without disks: the dumps" 1 "No disk could be opened" "" -- --machine m.json -D
fresh; machine "{\"image\": \"$image\"}"; mkdir -p "$case/Kestrel.log/keep"
row "a folder where the report cannot be written" 1 "cannot write $case/Kestrel.log" "Dump_Hdd0_DR0.mbr" -- --machine m.json -R
fresh; machine "{\"image\": \"$image\", \"readPaths\": {\"standard\": \"fails\", \"ata\": \"fails\", \"scsi\": \"fails\", \"ide\": \"fails\"}}"
head -c 512 "$image" >"$case/Dump_Hdd0_DR0.mbr"; head -c 512 "$image" >"$case/Dump_DR0.mbr"
row "an unreadable disk: an earlier dump is kept by the report" 0 "" "Kestrel.log" -- --machine m.json -R
grep -q "UNREADABLE MBR" <<<"$out" || fail "not marked unreadable"
row "an unreadable disk: an earlier dump is kept by -D, which says so" 1 \
  'no dump of \Device\Harddisk0\DR0: no read path could read its MBR' "" -- --machine m.json -D

# The sector number of -S: 64 bits, whole decimal numbers only.
fresh; machine "{\"image\": \"$image\"}"
row "-S with a negative sector" 2 '-S: "-1" is not a whole decimal number from 0 to 18446744073709551615 (the sector)' "" -- --machine m.json -S 0 0 -1
row "-S with a sector of 2^64" 2 '"18446744073709551616" is not a whole decimal number' "" -- --machine m.json -S 0 0 18446744073709551616
row "-S with a sign" 2 '"+5" is not a whole decimal number' "" -- --machine m.json -S 0 0 +5
row "-S with a DR of 2^31" 2 "from 0 to 2147483647 (the DR)" "" -- --machine m.json -S 0 2147483648 0
row "-S with junk after the digits" 2 "-S needs three numbers" "" -- --machine m.json -S 0 0 12abc
row "-S with an empty sector" 2 "-S needs three numbers" "" -- --machine m.json -S 0 0 ""
# A disk of 2.2 TB (a sparse image) whose sector 2^32 + 5 holds a mark: that sector is dumped.
fresh; big=$work/big.img; sector=$(( (1 << 32) + 5 ))
truncate -s $(( ((1 << 32) + 16) * 512 )) "$big"
printf 'sector past 2^32' | dd of="$big" bs=512 seek=$sector conv=notrunc status=none
machine "{\"image\": \"$big\"}"
row "-S with a sector past 2^32" 0 "" "Dump_Hdd0_DR0_Sector$sector.bin" -- --machine m.json -S 0 0 $sector
cmp -s "$case/Dump_Hdd0_DR0_Sector$sector.bin" <(printf 'sector past 2^32'; head -c $((512 - 16)) /dev/zero) ||
  fail "the dump is not the marked sector"
rm -f "$big"

# Output files never follow a link: to a file, to nowhere, to a folder. The target stays as it was
# (the snapshot covers it), the link too, and the run fails.
for target in target.txt nowhere dir; do
  for kind in Kestrel.log out.json Dump_Hdd0_DR0.mbr Dump_DR0.mbr Dump_Hdd0_DR0_Sector1.bin; do
    fresh; machine "{\"image\": \"$image\"}"; printf keep >"$case/target.txt"; mkdir "$case/dir"; printf keep >"$case/dir/x"
    ln -s "$case/$target" "$case/$kind"
    case $kind in
    Kestrel.log) row "$kind a link to $target" 1 "cannot write $case/$kind: a link stands there" "Dump_Hdd0_DR0.mbr" -- --machine m.json -R ;;
    out.json) row "$kind a link to $target" 1 "cannot write $case/$kind: a link stands there" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json --json out.json ;;
    Dump_Hdd0_DR0.mbr) row "$kind a link to $target" 1 "cannot write $case/$kind: a link stands there" "Kestrel.log" -- --machine m.json -R ;;
    Dump_DR0.mbr) row "$kind a link to $target" 1 "cannot write $case/$kind: a link stands there" "Dump_Hdd0_DR0.mbr" -- --machine m.json -D ;;
    *) row "$kind a link to $target" 1 "cannot write $case/$kind: a link stands there" "" -- --machine m.json -S 0 0 1 ;;
    esac
  done
done

# Registry records and a process the scan's listings must see past: a boot configuration subkey of
# 255 characters and a Control value too long for the first record buffer are listed; a value whose
# name merely holds SystemStartOptions does not stand in for it. And a 32-bit process on 64-bit
# Windows, whose System32\drivers is SysWOW64\drivers until it turns redirection off.
report() { iconv -f UTF-16LE -t UTF-8 "$case/Kestrel.log" | tr -d '\r'; }
fresh
elements='\\Registry\\Machine\\BCD00000000\\Objects\\{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}\\Elements'
control='\\Registry\\Machine\\System\\CurrentControlSet\\Control'
long=$(printf 'a%.0s' {1..247})16000020
printf '{"version": 1, "clock": "2012-05-04 09:15:00", "disks": [{"image": "%s"}], "registry": {
  "%s": {"subkeys": ["%s", "15000022"]},
  "%s": {"values": [{"name": "XSystemStartOptionsX", "type": "sz", "data": "decoy"},
    {"name": "Big", "type": "sz", "data": "%s"}, {"name": "SystemStartOptions", "type": "sz", "data": " NOEXECUTE=OPTIN"}]}}}' \
  "$image" "$elements" "$long" "$control" "$(printf 'x%.0s' {1..300})" >"$case/m.json"
row "a boot configuration subkey of 255 characters, a long Control value, a decoy start options value" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
report | grep -qxF "BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => BcdLibraryBoolean_EmsEnabled ($long)" || fail "the long subkey is not listed"
report | grep -qxF "BCD EmsSettings {0CE4991B-E6B3-4B16-B23C-5E0D9250E5D9} => BcdLibraryInteger_EmsPort (15000022)" || fail "the subkey after it is not listed"
report | grep -qxF "SystemStartOptions :  NOEXECUTE=OPTIN" || fail "the start options are not the real value's"
fresh
printf '{"version": 1, "clock": "2012-05-04 09:15:00", "os": {"wow64Process": true}, "disks": [{"image": "%s"}],
  "modules": [{"path": "\\\\SystemRoot\\\\System32\\\\drivers\\\\real.sys"}, {"path": "\\\\SystemRoot\\\\System32\\\\drivers\\\\wow.sys"}],
  "files": [{"path": "C:\\\\Windows\\\\System32\\\\drivers\\\\real.sys"}, {"path": "C:\\\\Windows\\\\SysWOW64\\\\drivers\\\\wow.sys"}]}' "$image" >"$case/m.json"
row "a 32-bit process on 64-bit Windows" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json -R
[ "$(report | grep -c '^DRIVER  : ')" -eq 1 ] && report | grep -qxF 'DRIVER  : C:\Windows\System32\drivers\wow.sys => Invisible on the disk' ||
  fail "the drivers are not looked up in the real System32: $(report | grep '^DRIVER')"

# --- Outputs that name what is examined, and outputs that are not files ----------------------------
# Nothing is ever written to an image, a device or a machine description, by any name or link: the
# output is refused (its bytes untouched, as the snapshot shows), the others are written, exit 1.
evidence="it is a file being examined"
fresh; cp "$image" "$case/v.raw"
row "--json names the image scanned" 1 "cannot write $case/v.raw: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image v.raw --json v.raw
fresh; cp "$image" "$case/a.raw"; ln "$case/a.raw" "$case/Kestrel.log"
row "Kestrel.log is another name of the image" 1 "cannot write $case/Kestrel.log: $evidence" "Dump_Hdd0_DR0.mbr" -- --image a.raw -R
fresh; cp "$image" "$case/Kestrel.log"
row "the image is named Kestrel.log" 1 "cannot write $case/Kestrel.log: $evidence" "Dump_Hdd0_DR0.mbr" -- --image Kestrel.log -R
fresh; cp "$image" "$case/Dump_Hdd0_DR0.mbr"
row "the image is named like its dump" 1 "cannot write $case/Dump_Hdd0_DR0.mbr: $evidence" "Kestrel.log" -- --image Dump_Hdd0_DR0.mbr -R
fresh; cp "$image" "$case/v.raw"; ln "$case/v.raw" "$case/Dump_Hdd0_DR0_Sector0.bin"
row "-S writes over another name of the image" 1 "cannot write $case/Dump_Hdd0_DR0_Sector0.bin: $evidence" "" -- --image v.raw -S 0 0 0
fresh; cp "$image" "$case/v.raw"; machine "{\"image\": \"v.raw\"}"
row "--json names the machine description" 1 "cannot write $case/m.json: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json --json m.json
fresh; cp "$image" "$case/v.raw"; machine "{\"image\": \"v.raw\"}"
row "--json names an image of the machine" 1 "cannot write $case/v.raw: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json --json v.raw
fresh; cp "$image" "$case/v.raw"; mkdir "$case/sub"; ln -s ../v.raw "$case/sub/link.raw"
row "--json names an image opened through a link" 1 "cannot write $case/v.raw: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image sub/link.raw --json v.raw
fresh; mkfifo "$case/Kestrel.log"
row "Kestrel.log is a FIFO" 1 "cannot write $case/Kestrel.log: not a regular file" "Dump_Hdd0_DR0.mbr" -- --image "$image" -R
fresh; mkfifo "$case/r.json"
row "--json names a FIFO" 1 "cannot write $case/r.json: not a regular file" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image "$image" --json r.json
# A reader on the FIFO: the open would succeed, and the JSON would go to whoever reads.
fresh; mkfifo "$case/r.json"; (timeout 20 cat "$case/r.json" >"$work/fifo-read") &
row "--json names a FIFO that has a reader" 1 "cannot write $case/r.json: not a regular file" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image "$image" --json r.json
exec 3<>"$case/r.json"; exec 3>&-; wait
[ ! -s "$work/fifo-read" ] || fail "the FIFO's reader got $(wc -c <"$work/fifo-read") bytes"
fresh
row "--json names a character device" 1 "cannot write /dev/null: not a regular file" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image "$image" --json /dev/null
fresh
row "--json names /dev/stdout, a link" 1 "cannot write /dev/stdout: a link stands there (output files never follow links); for the JSON on standard output, give --json -" \
  "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image "$image" --json /dev/stdout
# Every file a machine description names is examined: what a read path shows instead of a sector,
# and a firmware variable's data.
for member in standardView ataView scsiView; do
  fresh; head -c 512 "$image" >"$case/s.bin"; machine "{\"image\": \"$image\", \"$member\": [{\"sector\": 0, \"image\": \"s.bin\"}]}"
  row "--json names the sector file of $member" 1 "cannot write $case/s.bin: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json --json s.bin
  rm -f "$case/Kestrel.log" "$case/Dump_Hdd0_DR0.mbr"; ln "$case/s.bin" "$case/Dump_Hdd0_DR0.mbr"
  row "the dump is another name of the sector file of $member" 1 "cannot write $case/Dump_Hdd0_DR0.mbr: $evidence" "Kestrel.log" -- --machine m.json -R
done
fresh; printf '\x01' >"$case/pk.bin"
printf '{"version": 1, "disks": [{"image": "%s"}], "firmware": {"variables": [{"name": "PK", "file": "pk.bin"}]}}' "$image" >"$case/m.json"
row "--json names the file of a firmware variable" 1 "cannot write $case/pk.bin: $evidence" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --machine m.json --json pk.bin
# A loop device's backing file is read through it: evidence, under any name.
# (The device's notes on its pass-through paths make more than one line: checked by hand.)
fresh; cp "$image" "$case/b.raw"; ln "$case/b.raw" "$case/Kestrel.log"
if [ "$(id -u)" -eq 0 ] && loop=$(losetup -r -f --show "$case/b.raw" 2>/dev/null); then
  row="--json names the backing file of the loop device scanned, and Kestrel.log is another name of it"
  err=$(cd "$case" && timeout 60 "$KESTREL" --disk "$loop" --json b.raw 2>&1 >/dev/null)
  code=$?
  losetup -d "$loop"
  if [ "$code" -ne 1 ] || ! grep -qF "cannot write $case/b.raw: $evidence" <<<"$err" ||
    ! grep -qF "cannot write $case/Kestrel.log: $evidence" <<<"$err"; then fail "exit $code: $err"
  elif ! cmp -s "$image" "$case/b.raw"; then fail "the backing file changed"
  else passed=$((passed + 1)); fi
fi

# The current folder deleted under the shell: nothing is written anywhere else in its place.
fresh; mkdir "$case/gone"; head -c 512 "$image" >"$case/f.bin"
for args in "--image $image -R" "--image $image --json r.json" "--image $image -D" "f.bin"; do
  row="the current folder was deleted: $args"
  rm -f /Kestrel.log /r.json /Dump_Hdd0_DR0.mbr /Dump_DR0.mbr
  # shellcheck disable=SC2086
  err=$(cd "$case/gone" && rmdir "$case/gone" && timeout 60 "$KESTREL" $args 2>&1 >/dev/null)
  code=$?
  mkdir "$case/gone"
  if [ "$code" -ne 1 ] || ! grep -qF "the current folder cannot be found" <<<"$err"; then fail "exit $code: $err"
  elif [ -e /Kestrel.log ] || [ -e /r.json ] || [ -e /Dump_Hdd0_DR0.mbr ] || [ -e /Dump_DR0.mbr ]; then fail "an output went to /"
  else passed=$((passed + 1)); fi
  rm -f /Kestrel.log /r.json /Dump_Hdd0_DR0.mbr /Dump_DR0.mbr
done
fresh
row "--json given twice" 2 "--json given twice" "" -- --image "$image" --json a.json --json b.json
row "-S given twice" 2 "-S given twice" "" -- --image "$image" -S 0 0 0 -S 0 0 1
row "--machine given twice" 2 "--machine given twice" "" -- --machine "$EXAMPLES/clean.json" --machine "$EXAMPLES/clean.json" -R
fresh; cp "$image" "$case/v.raw"; printf '{"version": 1, "disks": [{"image": "v.raw\\u0000.txt"}]}' >"$case/m.json"
row "a NUL in an image path of a machine" 1 "the path holds a NUL character" "" -- --machine m.json -R

# An image name with a line break and a byte that is not UTF-8: one DISK SOURCE line in Kestrel.log,
# valid UTF-16 and UTF-8, the two escaped as the console escapes names.
fresh; cp "$image" "$case/"$'a\nb\xff.raw'
row "an image name with a line break and a byte that is not UTF-8" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr|r.json" -- --image "$case/"$'a\nb\xff.raw' --json r.json
iconv -f UTF-16LE -t UTF-8 "$case/Kestrel.log" 2>/dev/null | tr -d '\r' | grep -qxF "DISK SOURCE    : Harddisk0\\DR0 = $case/a\nb\xFF.raw (raw)" ||
  fail "Kestrel.log's DISK SOURCE line: $(iconv -f UTF-16LE -t UTF-8 -c "$case/Kestrel.log" | grep -a -A1 '^DISK SOURCE')"
python3 -c 'import json, sys; p = json.load(open(sys.argv[1], encoding="utf-8"))["system"]["offline"]["sources"][0]["path"]; sys.exit(p != sys.argv[2] + "/a\\nb\\xFF.raw")' \
  "$case/r.json" "$case" || fail "the JSON's source path: $(grep -ao '"path":"[^"]*"' "$case/r.json" | head -1)"

# An efivars folder whose name is not UTF-8 and holds a line break: the FIRMWARE line stays one line
# of valid text, the name escaped as DISK SOURCE's is.
fresh; mkdir "$case/"$'ev\n\xff'
row "an efivars folder whose name is not UTF-8" 0 "" "Kestrel.log|Dump_Hdd0_DR0.mbr" -- --image "$image" --efivars "$case/"$'ev\n\xff' -R
iconv -f UTF-16LE -t UTF-8 "$case/Kestrel.log" 2>/dev/null | tr -d '\r' | grep -qF "(${case}/ev\n\xFF)" ||
  fail "Kestrel.log's FIRMWARE line: $(iconv -f UTF-16LE -t UTF-8 -c "$case/Kestrel.log" | grep -a -A1 '^FIRMWARE')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
