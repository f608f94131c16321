# What the Wine test scripts share: where Wine is, and the tally of checks.
# Sourced; the script prints the tally with `tally` at its end.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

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
