#!/bin/bash
# Runs two builds of the console front end side by side on every example machine, the example
# disk images and a single sector, with each option set, and compares what they print and every
# file they write, byte for byte (the report's DATE line, which gives the clock, aside).
#   bench/compare_outputs.sh OLD_KESTREL NEW_KESTREL [MACHINE.json...]
# Machines given after the two builds are compared as well (the benchmark's scan_16.json, say).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
shift 2
extra_machines=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

option_sets=(
  "-R"
  "-R -A"
  "-R -A --other-sectors --vbr --white-list-drivers --white-list-bcd"
  "-R --no-drivers --no-bcd --no-start-options --no-uefi"
  "-D"
  "-R -D -A --json out.json"
  "--json -"
  "-S 0 0 0"
)

differences=0
runs=0
# Runs both builds with the same arguments in the same folder, one after the other, keeps what each
# left there, and compares the two.
compare() {
  local label=$1
  shift
  rm -rf "$work/old" "$work/new"
  local side binary
  for side in old new; do
    binary=$old
    [ "$side" = new ] && binary=$new
    mkdir "$work/run"
    (cd "$work/run" && set +e && "$binary" "$@" >stdout 2>stderr; echo "$?" >status)
    mv "$work/run" "$work/$side"
    # The report's clock line differs from run to run.
    if [ -f "$work/$side/Kestrel.log" ]; then
      iconv -f UTF-16LE -t UTF-8 "$work/$side/Kestrel.log" | grep -v '^DATE  ' >"$work/$side/Kestrel.log.text" || true
      rm "$work/$side/Kestrel.log"
    fi
    for json in "$work/$side"/out.json "$work/$side"/stdout; do
      [ -f "$json" ] && sed -i -E 's/"(date|time|scanned|written)": *"[^"]*"/"\1": ""/g' "$json"
    done
  done
  runs=$((runs + 1))
  if ! diff -r "$work/old" "$work/new" >"$work/diff"; then
    differences=$((differences + 1))
    echo "DIFFERENT: $label"
    head -20 "$work/diff"
  fi
}

for machine in "$root"/examples/*.json "${extra_machines[@]}"; do
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    compare "$(basename "$machine") $options" --machine "$machine" $options
  done
done
for image in "$root"/examples/images/*; do
  [ -f "$image" ] || continue
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    compare "$(basename "$image") $options" --image "$image" $options
  done
done
# The single-file analysis, with its listing (the path holds "asm") and without.
for sector in "$root"/tests/fixtures/*.bin; do
  [ "$(stat -c %s "$sector")" -eq 512 ] || continue
  for name in sector.bin sector_asm.bin; do
    rm -rf "$work/old" "$work/new"
    for side in old new; do
      binary=$old
      [ "$side" = new ] && binary=$new
      mkdir "$work/run"
      cp "$sector" "$work/run/$name"
      (cd "$work/run" && set +e && "$binary" "$work/run/$name" >stdout 2>stderr; echo "$?" >status)
      mv "$work/run" "$work/$side"
    done
    runs=$((runs + 1))
    if ! diff -r "$work/old" "$work/new" >"$work/diff"; then
      differences=$((differences + 1))
      echo "DIFFERENT: $(basename "$sector") as $name"
      head -20 "$work/diff"
    fi
  done
done
echo "$runs runs compared, $differences different"
[ "$differences" -eq 0 ]
