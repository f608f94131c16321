#!/usr/bin/env bash
# The Windows console exe under Wine: the same Plover.log bytes as the golden logs that the Linux
# build is held to, through the real native layer (ntdll files, Cryptdll MD5).
# Usage: wine_plover_test.sh KESTREL_EXE FIXTURES_FOLDER
set -u
exe=$(realpath "$1")
fixtures=$(realpath "$2")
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

# Without distorm3.dll beside the exe, the listing is one line that says so.
cp "$fixtures/zeros.bin" "$cases/zeros_asm.bin"
"$wine" "$exe" 'C:\cases\zeros_asm.bin' >/dev/null 2>&1
if iconv -f UTF-16LE -t UTF-8 "$cases/Plover.log" | grep -q 'needs distorm3.dll'; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: listing without distorm3.dll"
fi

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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
