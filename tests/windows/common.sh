# What the Wine test scripts share: where Wine is, and the tally of checks.
# Sourced; the script prints the tally with `tally` at its end.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
