#!/usr/bin/env bash
# The window exe's unattended runs under Wine and a virtual display (the switches still build the
# window): the single-file mode, /R, /D and /S end by themselves, and their exit code says whether
# the work was done: 0 done, 1 the work failed, 2 wrong switches.
# Kestrel.exe meets Wine's own machine, which has no disk it can open; KestrelDemo.exe the disks of
# a simulated machine.
# Usage: switches_test.sh BUILD_FOLDER EXAMPLES_FOLDER FIXTURES_FOLDER
set -u
build=$(realpath "$1")
examples=$(realpath "$2")
fixtures=$(realpath "$3")
source "$(dirname "$0")/common.sh"

export WINEPREFIX WINEDEBUG=-all DISPLAY
WINEPREFIX=$(mktemp -d)
display=$((100 + RANDOM % 400))
DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1

# Runs an exe in a folder of drive C: with a time limit; sets code.
run_in() {
  local folder=$1
  shift
  mkdir -p "$WINEPREFIX/drive_c/$folder"
  (cd "$WINEPREFIX/drive_c/$folder" && timeout 120 "$wine" "$@" >/dev/null 2>&1)
  code=$?
}
text_of() { iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null; }
# A file that cannot be written: a folder of that name that is not empty (file modes do not stop
# root, who runs the tests in CI).
block() { mkdir -p "$1/keep"; }

# Single-file mode: the log beside the file, the same bytes as the Linux build's golden log.
mkdir -p "$WINEPREFIX/drive_c/cases"
cp "$fixtures/four_entries.bin" "$WINEPREFIX/drive_c/cases/four_entries.bin"
run_in cases "$build/Kestrel.exe" 'C:\cases\four_entries.bin'
check "single-file mode exits 0" test "$code" -eq 0
check "single-file mode writes the golden log" cmp -s "$WINEPREFIX/drive_c/cases/Plover.log" "$fixtures/golden/four_entries.log"

# A log that cannot be written: exit 1.
mkdir -p "$WINEPREFIX/drive_c/blocked"
cp "$fixtures/four_entries.bin" "$WINEPREFIX/drive_c/blocked/four_entries.bin"
block "$WINEPREFIX/drive_c/blocked/Plover.log"
run_in blocked "$build/Kestrel.exe" 'C:\blocked\four_entries.bin'
check "single-file mode with an unwritable log exits 1" test "$code" -eq 1

# The report of Wine's machine, none of whose disks can be opened: the report says so in one line,
# and the run fails.
run_in report "$build/Kestrel.exe" /R /H
log=$(text_of "$WINEPREFIX/drive_c/report/Kestrel.log")
check "/R /H without a disk exits 1 (exit $code)" test "$code" -eq 1
check "/R /H writes a framed report" test "${log:0:6}" = "[code]" -a "${log: -7}" = "[/code]"
no_disk=$(grep -c '^No disk could be opened (status 0x[0-9A-F]\{8\}' <<<"$log")
check "the report holds the one no-disk line" test "$no_disk" -eq 1
check "the no-disk line ends the report" \
  bash -c "tr -d '\r' <<<\"\$1\" | tail -n 2 | head -n 1 | grep -q '^No disk could be opened'" _ "$log"
run_in dumps-none "$build/Kestrel.exe" /D /H
check "/D /H without a disk exits 1" test "$code" -eq 1

# The demo build on a simulated machine.
export KESTREL_MACHINE
KESTREL_MACHINE="Z:${examples//\//\\}\\faked_table.json"
run_in demo-report "$build/KestrelDemo.exe" /R /H
check "/R /H on the simulated machine exits 0" test "$code" -eq 0
check "/R /H on the simulated machine reports its disk" \
  bash -c "iconv -f UTF-16LE -t UTF-8 '$WINEPREFIX/drive_c/demo-report/Kestrel.log' | grep -q 'PARTITION TABLE FAKED'"
check "/R /H writes Kestrel.json beside Kestrel.log, naming it" \
  grep -q '"C:\\\\demo-report\\\\Kestrel.log"' "$WINEPREFIX/drive_c/demo-report/Kestrel.json"
check "Kestrel.json says the table is faked" grep -q '"table": "faked"' "$WINEPREFIX/drive_c/demo-report/Kestrel.json"
# The drivers check answers from the machine's files, as the console does: a listed locked file is
# locked, a module whose file is not listed is hidden (examples/full.json has both).
KESTREL_MACHINE="Z:${examples//\//\\}\\full.json" run_in demo-drivers "$build/KestrelDemo.exe" /R /H
drivers=$(text_of "$WINEPREFIX/drive_c/demo-drivers/Kestrel.log" | tr -d '\r' | grep '^DRIVER')
check "the demo finds the machine's locked driver, as the console does ($drivers)" \
  grep -qxF 'DRIVER  : C:\Windows\system32\drivers\klocked.sys => LOCKED!' <<<"$drivers"
check "the demo finds the machine's hidden driver, as the console does" \
  grep -qxF 'DRIVER  : C:\Windows\System32\Drivers\kdemo.sys => Invisible on the disk' <<<"$drivers"
check "a file of the machine that is there is not reported" eval '! grep -q ntoskrnl <<<"$drivers"'
# Run from the machine's System32 (as from an elevated prompt): the reports there are the real
# system's files, the drivers below it the machine's. Wine has a mountmgr.sys of its own; the
# machine loads one but its description lists no file, so it is hidden, as the console says. (The
# demo reads a relative image path from the current folder, so the image is named whole.)
cp "$examples/images/infected.img" "$WINEPREFIX/drive_c/infected.img"
cat >"$WINEPREFIX/drive_c/system32-machine.json" <<'JSON'
{"version": 1, "os": {"windowsFolder": "C:\\windows"},
 "modules": [{"path": "\\SystemRoot\\System32\\drivers\\mountmgr.sys", "base": 4096, "size": 4096}],
 "disks": [{"image": "C:\\infected.img", "media": "fixed"}]}
JSON
check "Wine has the driver file the machine hides" test -f "$WINEPREFIX/drive_c/windows/system32/drivers/mountmgr.sys"
KESTREL_MACHINE='C:\system32-machine.json' run_in windows/system32 "$build/KestrelDemo.exe" /R /H
check "the demo run from System32 writes its report there" test -s "$WINEPREFIX/drive_c/windows/system32/Kestrel.log"
check "the demo run from System32 still answers the drivers from the machine" \
  bash -c "iconv -f UTF-16LE -t UTF-8 '$WINEPREFIX/drive_c/windows/system32/Kestrel.log' | tr -d '\r' | grep -qxiF 'DRIVER  : C:\windows\System32\drivers\mountmgr.sys => Invisible on the disk'"
# Without a machine, a run with switches still ends by itself (no box waits for a click).
KESTREL_MACHINE="" run_in no-machine "$build/KestrelDemo.exe" /R /H
check "the demo without a machine, with switches, ends by itself and fails (no disk)" test "$code" -eq 1
run_in dumps "$build/KestrelDemo.exe" /D
check "/D exits 0" test "$code" -eq 0
check "/D dumps the MBR and the one ordinary readers see" \
  test -s "$WINEPREFIX/drive_c/dumps/Dump_DR0.mbr" -a -s "$WINEPREFIX/drive_c/dumps/Dump_DR0.old"
run_in dumps "$build/KestrelDemo.exe" /S 0 0 0
check "/S 0 0 0 exits 0" test "$code" -eq 0
check "/S 0 0 0 dumps sector 0" cmp -s "$WINEPREFIX/drive_c/dumps/Dump_Hdd0_DR0_Sector0.bin" \
  <(head -c 512 "$examples/images/infected.img")

run_in bad-switches "$build/KestrelDemo.exe" /S /H
check "/S without its numbers exits 2" test "$code" -eq 2
run_in bad-switches "$build/KestrelDemo.exe" /S 0 0 -1 /H
check "/S with a negative number exits 2" test "$code" -eq 2
run_in missing-disk "$build/KestrelDemo.exe" /S 5 5 0 /H
check "/S on a disk that does not exist exits 1" test "$code" -eq 1
check "/S on a disk that does not exist writes nothing" test ! -e "$WINEPREFIX/drive_c/missing-disk/Dump_Hdd5_DR5_Sector0.bin"

# Folders where a dump or the report cannot be written.
block "$WINEPREFIX/drive_c/blocked-sector/Dump_Hdd0_DR0_Sector0.bin"
run_in blocked-sector "$build/KestrelDemo.exe" /S 0 0 0 /H
check "/S into a folder where the dump cannot be written exits 1" test "$code" -eq 1
block "$WINEPREFIX/drive_c/blocked-dumps/Dump_DR0.old"
run_in blocked-dumps "$build/KestrelDemo.exe" /D /H
check "/D into a folder where a dump cannot be written exits 1" test "$code" -eq 1
check "/D still writes the dumps it can" test -s "$WINEPREFIX/drive_c/blocked-dumps/Dump_DR0.mbr"
block "$WINEPREFIX/drive_c/blocked-report/Kestrel.log"
run_in blocked-report "$build/KestrelDemo.exe" /R /H
check "/R into a folder where the report cannot be written exits 1" test "$code" -eq 1
block "$WINEPREFIX/drive_c/blocked-json/Kestrel.json"
run_in blocked-json "$build/KestrelDemo.exe" /R /H
check "/R where Kestrel.json cannot be written exits 1" test "$code" -eq 1
check "/R where Kestrel.json cannot be written still writes Kestrel.log" test -s "$WINEPREFIX/drive_c/blocked-json/Kestrel.log"

# The log that the single-file mode would replace is the file analysed: refused, the file kept.
mkdir -p "$WINEPREFIX/drive_c/self"
cp "$fixtures/four_entries.bin" "$WINEPREFIX/drive_c/self/Plover.log"
run_in self "$build/Kestrel.exe" 'C:\self\Plover.log'
check "single-file mode on the log itself exits 1" test "$code" -eq 1
check "single-file mode on the log itself keeps it" cmp -s "$WINEPREFIX/drive_c/self/Plover.log" "$fixtures/four_entries.bin"

# /S numbers: whole decimal numbers only, the sector a 64-bit one. The disk of this machine reports
# 3 TB, so sector 2^32 + 5 lies on it (past its image: zeros).
run_in bad-switches "$build/KestrelDemo.exe" /S 0 0 12abc /H
check "/S with junk after the digits exits 2" test "$code" -eq 2
run_in bad-switches "$build/KestrelDemo.exe" /S 0 0 18446744073709551616 /H
check "/S with a sector of 2^64 exits 2" test "$code" -eq 2
check "/S with bad numbers writes nothing" test -z "$(ls -A "$WINEPREFIX/drive_c/bad-switches")"
mkdir -p "$WINEPREFIX/drive_c/big"
cp "$examples/images/system.img" "$WINEPREFIX/drive_c/big/system.img"
printf '{"version": 1, "disks": [{"image": "system.img", "size": 3000592982016, "media": "fixed"}]}' >"$WINEPREFIX/drive_c/big/m.json"
KESTREL_MACHINE='C:\big\m.json' run_in big "$build/KestrelDemo.exe" /S 0 0 4294967301 /H
check "/S with a sector past 2^32 exits 0" test "$code" -eq 0
check "/S with a sector past 2^32 names it whole" test -s "$WINEPREFIX/drive_c/big/Dump_Hdd0_DR0_Sector4294967301.bin"

tally
