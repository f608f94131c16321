# The tally of checks the shell tests share. Sourced; the script ends with `tally`.
passed=0
failed=0
check() {  # a description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
# The closing line, and the exit status of the whole run.
tally() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
