#!/usr/bin/env bash
# The Windows console exe under Wine: the same Plover.log bytes as the golden logs that the Linux
# build is held to, through the real native layer (ntdll files, Cryptdll MD5).
# Usage: wine_plover_test.sh KESTREL_EXE FIXTURES_FOLDER PLANTED_CRYPTDLL
set -u
exe=$(realpath "$1")
fixtures=$(realpath "$2")
planted=${3:-}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all
trap 'rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot --init >/dev/null 2>&1

passed=0
failed=0
cases="$WINEPREFIX/drive_c/cases"
mkdir -p "$cases"
for name in zeros ntfs_boot entry3_only nosig_bootable four_entries empty_table; do
  cp "$fixtures/$name.bin" "$cases/$name.bin"
  out=$("$wine" "$exe" "C:\\cases\\$name.bin" 2>/dev/null | tr -d '\r')
  code=$?
  if [ "$code" -eq 0 ] && [ "$out" = 'C:\cases\Plover.log' ] && cmp -s "$cases/Plover.log" "$fixtures/golden/$name.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (exit $code, printed '$out')"
  fi
done

# A library named cryptdll.dll planted beside the exe (one whose digests all read EE...EE) is not
# the one loaded: the MD5 provider comes from the system folder, and Plover.log is the golden one.
plantedfolder="$WINEPREFIX/drive_c/planted"
mkdir -p "$plantedfolder"
if [ -f "$planted" ]; then
  cp "$exe" "$plantedfolder/kestrel-console.exe"
  cp "$planted" "$plantedfolder/cryptdll.dll"
  rm -f "$cases/Plover.log"
  "$wine" "$plantedfolder/kestrel-console.exe" 'C:\cases\zeros.bin' >/dev/null 2>&1
  code=$?
  if [ "$code" -eq 0 ] && cmp -s "$cases/Plover.log" "$fixtures/golden/zeros.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: the exe beside a planted cryptdll.dll (exit $code): $(iconv -f UTF-16LE -t UTF-8 "$cases/Plover.log" 2>/dev/null | grep MD5)"
  fi
else
  failed=$((failed + 1))
  echo "FAILED: no planted cryptdll.dll to test with ('$planted')"
fi

# "asm" in the path adds the 16-bit listing, decoded by the diStorm linked into the exe: the same
# bytes as the Linux build's golden logs for the same paths.
mkdir -p "$WINEPREFIX/drive_c/asm"
cp "$fixtures/ntfs_boot.bin" "$WINEPREFIX/drive_c/asm/ntfs_boot.bin"
cp "$fixtures/zeros.bin" "$cases/zeros_ASM.bin"
for listing in 'C:\asm\ntfs_boot.bin|asm|ntfs_boot_asm' 'C:\cases\zeros_ASM.bin|cases|zeros_asm'; do
  IFS='|' read -r path folder golden <<<"$listing"
  rm -f "$WINEPREFIX/drive_c/$folder/Plover.log"
  "$wine" "$exe" "$path" >/dev/null 2>&1
  code=$?
  if [ "$code" -eq 0 ] && cmp -s "$WINEPREFIX/drive_c/$folder/Plover.log" "$fixtures/golden/$golden.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: listing of $path (exit $code)"
  fi
done

# The report switch on whatever disks Wine offers: none can be opened, so the scan fails, says why
# and still frames its report, which holds the same one line.
scanfolder="$WINEPREFIX/drive_c/scan"
mkdir -p "$scanfolder"
err=$(cd "$scanfolder" && "$wine" "$exe" /R 2>&1 >/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
code=$?
log=$(iconv -f UTF-16LE -t UTF-8 "$scanfolder/Kestrel.log" 2>/dev/null | tr -d '\r')
line=$(grep '^No disk could be opened (status 0x[0-9A-F]\{8\}' <<<"$log")
if [ "$code" -eq 1 ] && [ "${log:0:6}" = "[code]" ] && [ "${log: -7}" = "[/code]" ] && [ "$(wc -l <<<"$line")" -eq 1 ] &&
   [ -n "$line" ] && [ "$err" = "kestrel: $line" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: /R under Wine (exit $code, said '$err')"
fi

# Outputs through the real native layer: an older, longer JSON report is replaced whole (opened as
# it stands, then emptied: the file ends where the new report ends), and a device name (NUL, the
# disk itself) is refused with its reason. Wine has no disks: the scan says so, as on a PC without
# administrator rights.
head -c 100000 /dev/zero | tr '\0' 'x' >"$cases/r.json"
(cd "$cases" && "$wine" "$exe" -R --json 'C:\cases\r.json' >/dev/null 2>&1)
if python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$cases/r.json" 2>/dev/null; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: an older JSON report is not replaced whole ($(wc -c <"$cases/r.json") bytes)"
fi
for device in NUL '\\.\PhysicalDrive0'; do
  err=$(cd "$cases" && "$wine" "$exe" -R --json "$device" 2>&1 >/dev/null | tr -d '\r')
  code=$?
  if grep -qF 'not a regular file (a device, a pipe or a socket)' <<<"$err"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: --json $device under Wine is not refused (exit $code, said '$err')"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
