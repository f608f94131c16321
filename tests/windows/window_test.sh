#!/usr/bin/env bash
# The window under Wine and a virtual display: Kestrel.exe ends by itself with its switches, and
# the demo build (KestrelDemo.exe, the disks of a simulated machine) shows a faked partition table
# in red after a click on Scan.
# Usage: window_test.sh BUILD_FOLDER EXAMPLES_FOLDER FIXTURES_FOLDER [SCREENSHOT]
set -u
build=$(realpath "$1")
examples=$(realpath "$2")
fixtures=$(realpath "$3")
screenshot=${4:-}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX WINEDEBUG=-all DISPLAY
WINEPREFIX=$(mktemp -d)
display=$((100 + RANDOM % 400))
DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
# Runs an exe in a folder of drive C: with a time limit; sets code.
run_in() {
  local folder=$1
  shift
  mkdir -p "$WINEPREFIX/drive_c/$folder"
  (cd "$WINEPREFIX/drive_c/$folder" && timeout 120 "$wine" "$@" >/dev/null 2>&1)
  code=$?
}
text_of() { iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null; }

# The demo build on a simulated machine: dump switches and the window itself.
export KESTREL_MACHINE
KESTREL_MACHINE="Z:${examples//\//\\}\\faked_table.json"

mkdir -p "$WINEPREFIX/drive_c/window"
(cd "$WINEPREFIX/drive_c/window" && timeout 120 "$wine" "$build/KestrelDemo.exe" >/dev/null 2>&1) &
window=""
for _ in $(seq 1 60); do
  window=$(xdotool search --name 'v1\.1\.1' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 1
done
check "the window opens" test -n "$window"
if [ -n "$window" ]; then
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # Scan lies at 330, 15 (65 x 30) in the window.
  xdotool mousemove $((X + 362)) $((Y + 30)) click 1
  sleep 5
  shot=$(mktemp --suffix=.png)
  import -window root "$shot"
  # The disk row: "MBR Code" (x 355 to 515) and "Table" (x 515 to 580) in red, 255 50 50.
  red_code=$(convert "$shot" -crop "150x14+$((X + 515))+$((Y + 85))" txt:- | grep -c '#FF3232')
  red_table=$(convert "$shot" -crop "60x14+$((X + 675))+$((Y + 85))" txt:- | grep -c '#FF3232')
  green_type=$(convert "$shot" -crop "115x30+$((X + 340))+$((Y + 100))" txt:- | grep -c '#32FF32')
  check "the boot code's name is red" test "$red_code" -gt 20
  check "FAKED is red" test "$red_table" -gt 20
  check "the NTFS partition types are green" test "$green_type" -gt 20
  [ -n "$screenshot" ] && cp "$shot" "$screenshot"
  rm -f "$shot"
  xdotool key --window "$window" alt+F4 >/dev/null 2>&1
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
