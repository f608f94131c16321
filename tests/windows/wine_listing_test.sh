#!/usr/bin/env bash
# The 16-bit listing of the Windows exes under Wine, with no DLL beside them: Kestrel.exe (single-file
# mode, no window) and kestrel-console.exe, run on sectors in a folder named asm, write the same
# Plover.log as the Linux build's kestrel for the same sector in an asm folder. Only the "File : "
# line differs (the path); it is checked on its own.
# Usage: wine_listing_test.sh LINUX_KESTREL WINDOWS_BUILD_FOLDER FIXTURES_FOLDER
set -u
linux_kestrel=$(realpath "$1")
build=$(realpath "$2")
fixtures=$(realpath "$3")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
linux_work=$(mktemp -d)
cleanup() {
  wineserver -k >/dev/null 2>&1 || "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX" "$linux_work"
}
trap cleanup EXIT
# No display: single-file mode opens no window.
unset DISPLAY WAYLAND_DISPLAY
"$wine" wineboot --init >/dev/null 2>&1

# Compares two Plover.log files: every line but "File : " byte for byte, and that line with the
# path expected of each; the listing must have more than MIN_LINES lines. Prints what differs.
# Usage: same_log WINDOWS_LOG WINDOWS_PATH LINUX_LOG LINUX_PATH MIN_LINES
same_log() {
  python3 - "$@" <<'EOF'
import sys

windows_log, windows_path, linux_log, linux_path, min_lines = sys.argv[1:]

def lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le", errors="surrogatepass").split("\r\n")

windows, linux = lines(windows_log), lines(linux_log)
problems = []
for name, log, path in (("Windows", windows, windows_path), ("Linux", linux, linux_path)):
    files = [i for i, line in enumerate(log) if line.startswith("File : ")]
    if files != [2]:
        problems.append(f"{name} log: 'File : ' lines at {files}, expected line 3 only")
    elif log[2] != "File : " + path:
        problems.append(f"{name} log: {log[2]!r}, expected 'File : {path}'")
if not problems:
    windows[2] = linux[2] = ""
    if windows != linux:
        first = next((i for i, pair in enumerate(zip(windows, linux)) if pair[0] != pair[1]),
                     min(len(windows), len(linux)))
        problems.append(f"line {first + 1} differs: Windows {windows[first:first + 1]!r}, "
                        f"Linux {linux[first:first + 1]!r} ({len(windows)} and {len(linux)} lines)")
    listing = sum(1 for line in linux if line.startswith("0x") and line[6:10] == "    ")
    if listing <= int(min_lines):
        problems.append(f"the listing has {listing} lines, expected more than {min_lines}")
for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
EOF
}

passed=0
failed=0
mkdir -p "$WINEPREFIX/drive_c/asm" "$linux_work/asm"
# Each of these sectors decodes to more than 250 instructions, so the listing goes on past the
# decoder's first batches of 100.
for name in ntfs_boot zeros four_entries nosig_bootable; do
  cp "$fixtures/$name.bin" "$linux_work/asm/$name.bin"
  rm -f "$linux_work/asm/Plover.log"
  (cd "$linux_work" && "$linux_kestrel" "$linux_work/asm/$name.bin" >/dev/null 2>&1)
  for exe in Kestrel.exe kestrel-console.exe; do
    cp "$fixtures/$name.bin" "$WINEPREFIX/drive_c/asm/$name.bin"
    rm -f "$WINEPREFIX/drive_c/asm/Plover.log"
    (cd "$WINEPREFIX/drive_c/asm" && timeout 120 "$wine" "$build/$exe" "C:\\asm\\$name.bin" >/dev/null 2>&1)
    code=$?
    if [ "$code" -eq 0 ] && [ -f "$WINEPREFIX/drive_c/asm/Plover.log" ] &&
      same_log "$WINEPREFIX/drive_c/asm/Plover.log" "C:\\asm\\$name.bin" \
        "$linux_work/asm/Plover.log" "$linux_work/asm/$name.bin" 250; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED: $exe on asm\\$name.bin (exit $code)"
    fi
  done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
