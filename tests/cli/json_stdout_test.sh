#!/usr/bin/env bash
# The JSON report on standard output (--json -), as a collection tool runs it: standard output holds
# the JSON and nothing else, the same bytes as --json FILE writes, valid against the schema; the
# messages and paths go to standard error; Kestrel.log and the dumps are written as with a file; a
# reader that closed the pipe gives exit code 1 and a message, never a death by SIGPIPE.
# Needs KESTREL, EXAMPLES, PYTHON, SCHEMA and SCHEMA_VALIDATOR.
set -u
source "$(dirname "$0")/../checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs kestrel in the folder $work/$1 (made fresh unless $2 is "keep") with the other arguments;
# standard output and error into $work/$1.out and .err, beside the folder; the exit code in $code.
run_in() {
  local folder=$work/$1
  [ "$2" = keep ] || rm -rf "$folder"
  shift 2
  mkdir -p "$folder"
  (cd "$folder" && "$KESTREL" "$@" >"$folder.out" 2>"$folder.err")
  code=$?
}

valid() { "$PYTHON" "$SCHEMA_VALIDATOR" "$SCHEMA" "$1" >/dev/null; }
parses() { "$PYTHON" -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$1" 2>/dev/null; }

# A machine without disks: the scan fails (exit 1) and its JSON still says why.
printf '{"version": 1, "clock": "2026-12-12 10:30:00"}\n' >"$work/no_disk.json"

# Cases: machine | the other switches | exit code. Each runs twice in the same folder, with
# "--json -" and with "--json FILE" in the same place of the command line, and the two JSON texts
# must be byte for byte the same.
while IFS='|' read -r machine switches want; do
  [ -z "$machine" ] && continue
  case $machine in /*) ;; *) machine=$EXAMPLES/$machine ;; esac
  name="$(basename "$machine" .json) $switches"
  read -ra extra <<<"$switches"
  run_in a new --machine "$machine" "${extra[@]}" --json -
  stdout_code=$code
  dumps=$(cd "$work/a" && ls)
  check "$name: exit code $want with --json - (got $stdout_code)" test "$stdout_code" -eq "$want"
  check "$name: standard output parses as JSON" parses "$work/a.out"
  check "$name: standard output is valid against the schema" valid "$work/a.out"
  check "$name: the paths go to standard error" grep -qxF "$work/a/Kestrel.log" "$work/a.err"
  check "$name: Kestrel.log is written" test -s "$work/a/Kestrel.log"
  mv "$work/a.out" "$work/a.stdout"
  rm -f "$work/a"/*
  run_in a keep --machine "$machine" "${extra[@]}" --json "$work/a.json"
  check "$name: exit code $want with --json FILE (got $code)" test "$code" -eq "$want"
  check "$name: the same bytes as --json FILE" cmp -s "$work/a.stdout" "$work/a.json"
  check "$name: the same files written as with --json FILE" test "$dumps" = "$(cd "$work/a" && ls)"
done <<EOF
clean.json||0
faked_table.json|-R --vbr --other-sectors|0
hidden.json|-A|0
weakened_boot.json|-R|0
old_mbr.json|-D|0
full.json|-S 0 0 63|0
unreadable.json|-D|1
$work/no_disk.json||1
EOF

# The dumps asked for with -D are written and named on standard error, not on standard output.
run_in d new --machine "$EXAMPLES/old_mbr.json" -D --json=-
check "-D --json=-: the dump list on standard error" grep -q '^  Dump_Hdd0_DR0.old$' "$work/d.err"
check "-D --json=-: the .old dump is written" test -s "$work/d/Dump_Hdd0_DR0.old"
check "-D --json=-: standard output is the JSON alone" valid "$work/d.out"
check "-D --json=-: the JSON names the dumps" grep -q '"Dump_Hdd0_DR0.old"' "$work/d.out"

# Wrong command lines: exit 2, nothing on standard output.
while IFS='|' read -r words why; do
  [ -z "$words" ] && continue
  read -ra args <<<"$words"
  run_in u new --machine "$EXAMPLES/clean.json" "${args[@]}"
  check "$words: exit 2 (got $code)" test "$code" -eq 2
  check "$words: nothing on standard output" test ! -s "$work/u.out"
  check "$words: says '$why'" grep -q -- "$why" "$work/u.err"
done <<'EOF'
--json - --json -|given twice
--json - --json=x.json|given twice
--json=-  -Q|unknown switch
EOF

# A file named "-" is reached as ./-.
run_in f new --machine "$EXAMPLES/clean.json" --json ./-
check "--json ./- writes a file named -" valid "$work/f/-"
check "--json ./- prints the paths on standard output" grep -qxF "$work/f/./-" "$work/f.out"

# A reader that has gone before the first byte: the write fails with EPIPE (Python's subprocess
# gives the child the default SIGPIPE action, which would end it). Exit 1 and one message; the
# report is written all the same. The same for the tables of -R, written through the C library.
closed_pipe() {  # folder, then kestrel's arguments; prints "exit code|standard error"
  local folder=$work/$1
  shift
  rm -rf "$folder"
  mkdir -p "$folder"
  (cd "$folder" && "$PYTHON" -c '
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
run = subprocess.run(sys.argv[1:], stdout=write_end, stderr=subprocess.PIPE)
sys.stdout.write("%d|%s" % (run.returncode, run.stderr.decode()))' "$KESTREL" "$@")
}
result=$(closed_pipe p --machine "$EXAMPLES/faked_table.json" -R --vbr --json -)
check "closed pipe, --json -: exit 1, not a signal (${result%%|*})" test "${result%%|*}" = 1
check "closed pipe, --json -: says so once" test "$(grep -c 'cannot write the JSON report to standard output: Broken pipe' <<<"$result")" -eq 1
check "closed pipe, --json -: Kestrel.log is written" test -s "$work/p/Kestrel.log"
result=$(closed_pipe q --machine "$EXAMPLES/faked_table.json" -R)
check "closed pipe, -R: exit 1, not a signal (${result%%|*})" test "${result%%|*}" = 1
check "closed pipe, -R: says so" grep -q 'standard output could not be written whole' <<<"$result"
# A reader that takes a little and goes, as `| head -c 10` does: never a signal, whatever the timing.
set -o pipefail
(cd "$work/p" && "$KESTREL" --machine "$EXAMPLES/full.json" -R --vbr --other-sectors --json - 2>/dev/null | head -c 10 >/dev/null)
code=$?
set +o pipefail
check "--json - | head -c 10: exit 0 or 1, not a signal (got $code)" test "$code" -le 1

tally
