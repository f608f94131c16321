#!/usr/bin/env bash
# The window under Wine on a virtual display, as a user sees it: the demo build (KestrelDemo.exe,
# the disks of a simulated machine) at 96 and 120 DPI, with Wine's own fonts and without them.
# In each the client area has the layout's size at that DPI and every control lies inside it; at
# 96 DPI with Wine's fonts a click on Scan shows the faked partition table in red in lists whose
# columns fit in them (no horizontal scroll bar) and show the short texts whole, the keyboard works
# as in any dialog (Tab, Esc, Enter, Ctrl+A and Ctrl+C), and the status line names the dump file
# written.
# Usage: window_test.sh BUILD_FOLDER EXAMPLES_FOLDER [SCREENSHOT_FOLDER]
# With a screenshot folder, the 96 DPI run leaves window-scan.png and window-sector.png there.
# (window_test.sh --one BUILD_FOLDER EXAMPLES_FOLDER DPI LABEL is one run, for the runs without
# Wine's fonts.)
set -u
one=""
if [ "${1:-}" = --one ]; then
  one=1
  shift
fi
build=$(realpath "$1")
examples=$(realpath "$2")
shots=""
[ -z "$one" ] && [ -n "${3:-}" ] && shots=$(realpath "$3")
source "$(dirname "$0")/common.sh"
export WINEDEBUG=-all KESTREL_MACHINE="Z:${examples//\//\\}\\faked_table.json"

probe() {
  local out code
  out=$("$wine" "$build/window_probe.exe" "$@" 2>/dev/null)
  code=$?
  printf '%s\n' "${out//$'\r'/}"
  return "$code"
}
shown() { probe shown "$1" >/dev/null; }
hidden() { ! probe shown "$1" >/dev/null; }
# How many pixels of a box of the screen have a colour.
count_colour() { convert "$shot" -crop "$1" txt:- | grep -c "$2"; }
# The rightmost column, from the box's left, of the pixels of a box that have a colour.
rightmost() { convert "$shot" -crop "$1" txt:- | grep -E "$2" | sed -E 's/^([0-9]+),.*/\1/' | sort -n | tail -n 1; }

# One run of the demo window: a fresh Wine prefix and display at the given DPI.
# Usage: run_window DPI LABEL [interact]
run_window() {
  local dpi=$1 label=$2 interact=${3:-}
  export WINEPREFIX DISPLAY
  WINEPREFIX=$(mktemp -d)
  DISPLAY=:$((100 + RANDOM % 400))
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  local xvfb=$!
  "$wine" wineboot --init >/dev/null 2>&1
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$wineserver" -w
  mkdir -p "$WINEPREFIX/drive_c/window"
  (cd "$WINEPREFIX/drive_c/window" && timeout 300 "$wine" "$build/KestrelDemo.exe" >/dev/null 2>&1) &
  local window=""
  for _ in $(seq 1 60); do
    window=$(xdotool search --name 'v1\.1\.1' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 1
  done
  check "$label: the window opens" test -n "$window"
  if [ -n "$window" ]; then
    sleep 2
    local layout code
    layout=$(probe layout "$dpi")
    code=$?
    check "$label: the client area has the layout's size and holds every control: $layout" test "$code" -eq 0
    [ -n "$interact" ] && interact_96 "$window"
  fi
  "$wineserver" -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$WINEPREFIX"
}

# The checks a user makes at 96 DPI. Positions are the layout's, from the client area's corner.
interact_96() {
  local window=$1 X Y WIDTH HEIGHT SCREEN
  keys() { xdotool key --window "$window" "$@" 2>/dev/null; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  shot=$(mktemp --suffix=.png)
  check "the Scan button has the focus at start" test "$(probe focus)" = 5000
  keys Tab
  sleep 1
  check "Tab moves to the Dump button" test "$(probe focus)" = 5010

  # Scan lies at 330, 15 (65 x 30).
  xdotool mousemove $((X + 362)) $((Y + 30)) click 1
  sleep 4
  # The button is disabled while the scan runs, which takes the focus from it; it gets it back.
  check "after the scan the Scan button has the focus again" test "$(probe focus)" = 5000
  # The scan wrote the disk's dumps; the status line says which and where.
  local status
  status=$(probe text 4010)
  check "the status line names the dumps the scan wrote ($status)" \
    grep -qE '^(Dump written: C:\\window\\Dump_Hdd0_DR0\.mbr|[0-9]+ dumps written to C:\\window: .*Dump_Hdd0_DR0\.mbr.*)$' <<<"$status"
  check "the scan's dump is there" test -s "$WINEPREFIX/drive_c/window/Dump_Hdd0_DR0.mbr"
  # The columns are fitted to their texts within the lists, which never scroll sideways.
  local columns property_columns
  columns=$(probe columns 2000)
  check "the disk list's columns fit in it, without a horizontal scroll bar ($columns)" eval 'probe columns 2000 >/dev/null'
  property_columns=$(probe columns 2400)
  check "the property list's columns fit in it, without a horizontal scroll bar ($property_columns)" eval 'probe columns 2400 >/dev/null'
  # Where the columns lie, from the client area's corner (the list's client area starts at 12):
  # left[k] is the left edge of column k.
  local -a width left
  read -r -a width <<<"${columns% (*}"
  width=("${width[@]:1}")
  left=(12)
  local k
  for k in 1 2 3 4 5 6 7; do left[k]=$((left[k - 1] + ${width[k - 1]:-0})); done
  import -window root "$shot"
  # The disk row: "MBR Code" (column 5) and "Table" (column 6) in red, 255 50 50.
  check "the boot code's name is red" \
    test "$(count_colour "$((width[5] - 10))x14+$((X + left[5] + 5))+$((Y + 85))" '#FF3232')" -gt 20
  check "FAKED is red" test "$(count_colour "$((width[6] - 10))x14+$((X + left[6] + 5))+$((Y + 85))" '#FF3232')" -gt 20
  check "the NTFS partition types are green" test "$(count_colour "115x30+$((X + 340))+$((Y + 100))" '#32FF32')" -gt 20
  [ -n "$shots" ] && convert "$shot" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shots/window-scan.png"

  # The mouse on the boot code name (MBR Code), which the list's width still cuts at 96 DPI: its
  # whole text in a tip. On the cells whose texts the fitted columns show whole, the verdict
  # ("FAKED", Table) and the disk's size ("465.8 Go", cut in the columns of the design): no tip.
  local tip
  xdotool mousemove $((X + left[5] + 45)) $((Y + 85)) sleep 0.5 mousemove $((X + left[5] + 50)) $((Y + 86))
  sleep 2
  tip=$(probe tip)
  check "a cut cell shows its whole text in a tip ($tip)" test "$tip" = "Possible Whistler MBR Code"
  xdotool mousemove $((X + left[6] + 25)) $((Y + 85)) sleep 0.5 mousemove $((X + left[6] + 30)) $((Y + 86))
  sleep 2
  check "the verdict FAKED is shown whole (no tip over it)" eval '! probe tip >/dev/null'
  xdotool mousemove $((X + left[1] + 20)) $((Y + 85)) sleep 0.5 mousemove $((X + left[1] + 25)) $((Y + 86))
  sleep 2
  check "the disk's size is shown whole (no tip over it)" eval '! probe tip >/dev/null'

  # Dump lies at 395, 15: after listing the disks it has the focus again, so Esc leaves the panel.
  xdotool mousemove $((X + 427)) $((Y + 30)) click 1
  sleep 3
  check "Dump shows its panel" shown 2200
  check "after listing the disks the Dump button has the focus again" test "$(probe focus)" = 5010
  keys Escape
  sleep 1
  check "Esc leaves the dump panel for the results" eval 'shown 2000 && hidden 2200'

  # Ctrl+A and Ctrl+C in the disk list: its rows as tab-separated text, the digests included.
  # The keys go through the X server's own input (XTEST), not as events sent to the window: Wine
  # takes the state of Ctrl from the server's keymap when the window gains the focus, and a Ctrl
  # sent as an event only is then forgotten if the focus arrives late, as on a loaded machine. The
  # clipboard is read for some seconds, and the keys pressed again when nothing came.
  local copied="" attempt
  for attempt in 1 2 3; do
    xdotool mousemove $((X + 100)) $((Y + 85)) click 1
    sleep 1
    xdotool windowfocus --sync "$window" 2>/dev/null
    sleep 1
    xdotool key --clearmodifiers ctrl+a ctrl+c 2>/dev/null
    for _ in $(seq 1 10); do
      sleep 1
      copied=$(probe clipboard) && [ -n "$copied" ] && break
      copied=""
    done
    [ -n "$copied" ] && break
  done
  check "Ctrl+C copies the disk row with its cells between tabs" \
    grep -qP '^\\Device\\Harddisk0\\DR0\t[^\t]*\t\[Fixed\]\t.*\tFAKED\t[0-9A-F]{32}\t[0-9A-F]{40}$' <<<"$copied"
  check "Ctrl+C copies every row of the list" test "$(grep -c . <<<"$copied")" -ge 3
  check "Ctrl+C copies the headings first" test "$(head -n 1 <<<"$copied")" = \
    "$(printf 'DR / Partition\tSize\tHdd Type\tPartition Type\tBoot\tMBR Code\tTable\tMD5\tSHA1')"
  check "Ctrl+C leaves out the blank rows" eval '! grep -qP "^\t*$" <<<"$copied"'
  check "Ctrl+C copies no blank at the ends of a cell" eval '! grep -qP "(^|\t) | (\t|$)" <<<"$copied"'

  # Hexa lies at 525, 15: the viewer opens on sector 0 with the focus in the sector box.
  xdotool mousemove $((X + 557)) $((Y + 30)) click 1
  sleep 3
  check "Hexa shows the sector viewer" shown 2150
  check "the sector box has the focus" test "$(probe focus)" = 8040
  import -window root "$shot"
  # The viewer's columns: offsets salmon, bytes white, characters lavender.
  check "the viewer's offsets are salmon" test "$(count_colour "80x200+$((X + 15))+$((Y + 90))" '#FF9696')" -gt 20
  # The headings of the bytes stand each over its byte's first digit, so the last heading, "F",
  # ends where the first digit of the last byte of a row does: about one character before the row's
  # end. In a proportional font the two blanks between the headings are narrower than a byte and
  # the "F" ends some 80 pixels short. (Header, dark text: y 69 to 80; first row, white text: y 86
  # to 96; the bytes' column: x 105 to 445.)
  local heading_end row_end
  heading_end=$(rightmost "340x12+$((X + 105))+$((Y + 69))" '#[0-4][0-9A-F][0-4][0-9A-F][0-4][0-9A-F]')
  row_end=$(rightmost "340x11+$((X + 105))+$((Y + 86))" '#FFFFFF')
  check "the viewer's headings stand over their bytes (heading ends at $heading_end, the row at $row_end)" \
    test -n "$heading_end" -a -n "$row_end" -a $((row_end - ${heading_end:-0})) -ge 0 -a $((row_end - ${heading_end:-0})) -le 16
  [ -n "$shots" ] && convert "$shot" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shots/window-sector.png"
  keys 1 Return
  sleep 2
  check "a number and Enter in the sector box stay in the viewer on that sector" \
    eval 'test "$(probe text 8040)" = 1 && shown 2150'
  # Dump Sector lies at 615, 165 (125 x 25): the status line names the file written.
  xdotool mousemove $((X + 677)) $((Y + 177)) click 1
  sleep 2
  status=$(probe text 4010)
  check "the status line names the dump written ($status)" test "$status" = 'Dump written: C:\window\Dump_Hdd0_DR0_Sector1.bin'
  check "the dump is there" test -s "$WINEPREFIX/drive_c/window/Dump_Hdd0_DR0_Sector1.bin"
  keys Escape
  sleep 1
  check "Esc leaves the viewer for the results" shown 2000
  check "Esc hides the viewer" hidden 2150
  keys Escape
  sleep 1
  check "Esc on the results leaves the window open" test -n "$(xdotool search --name 'v1\.1\.1' 2>/dev/null)"
  # The link under the lists, at 610, 404: the About box, with the version, the dates of the data
  # and diStorm's licence; Enter closes it.
  xdotool mousemove $((X + 640)) $((Y + 411)) click 1
  sleep 2
  local about
  about=$(probe box "About Kestrel")
  check "the link opens the About box with the version" grep -q '^Kestrel 1\.1\.1$' <<<"$about"
  check "the About box gives the date of the boot code data" grep -qE 'boot code digests and patterns of [0-9]{4}-[0-9]{2}-[0-9]{2}' <<<"$about"
  check "the About box carries diStorm's notice" grep -q 'Copyright (c) 2003-2018, Gil Dabah' <<<"$about"
  xdotool key Return 2>/dev/null
  sleep 1
  check "Enter closes the About box" eval '! probe box "About Kestrel" >/dev/null'
  rm -f "$shot"
}

if [ -n "$one" ]; then
  run_window "$3" "$4"
  tally
  exit
fi

run_window 96 "96 DPI, Wine's fonts" interact
run_window 120 "120 DPI, Wine's fonts"
# Without Wine's own fonts (the fonts-wine package): its font folder is hidden in a mount
# namespace of this run alone, which needs root.
if [ -d /usr/share/wine/fonts ] && [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  empty=$(mktemp -d)
  for dpi in 96 120; do
    out=$(unshare -m bash -c 'mount --bind "$0" /usr/share/wine/fonts && exec bash "$1" --one "$2" "$3" "$4" "$5"' \
      "$empty" "$0" "$build" "$examples" "$dpi" "$dpi DPI, without Wine's fonts")
    echo "$out" | grep -v '^[0-9]* passed'
    passed=$((passed + $(grep -o '^[0-9]* passed' <<<"$out" | grep -o '^[0-9]*' || echo 0)))
    failed=$((failed + $(grep -o '[0-9]* failed' <<<"$out" | grep -o '^[0-9]*' || echo 1)))
  done
  rmdir "$empty"
else
  echo "skipped: the runs without Wine's fonts (they need root and unshare)"
fi

tally
