#!/usr/bin/env bash
# The manual page as the build writes it renders without a single warning, in groff with every
# warning on and through man-db as `man` shows it, and carries every section.
#   tests/build/man_page_test.sh <build>/share/derevu.1
set -euo pipefail
page="$1"
[ -s "$page" ] || { echo "no manual page at $page" >&2; exit 1; }
status=0
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff -man -Tutf8 -ww warns:"$'\n'"$warnings" >&2
  status=1
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$errors") || status=1
warnings=$(cat "$errors")
if [ -n "$warnings" ]; then
  echo "man --warnings -l warns:"$'\n'"$warnings" >&2
  status=1
fi
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -qx "$heading" <<<"$rendered" || { echo "the rendered page has no section $heading" >&2; status=1; }
done
exit $status
