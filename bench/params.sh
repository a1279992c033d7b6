#!/usr/bin/env bash
# How well the import reads parameters from real JLCPCB text: for each parameter, the parts of its
# kinds it was read for (coverage) and, of the parts a hand-checked label says state it, how many
# were read right (accuracy), as the markdown table docs/catalogue.md shows. Two truth sets: a
# random sample of the shared real dump (tools/params/labels.txt), and the fixture rows that were
# held out while the reading was developed (tools/params/labels-held-out.txt). A wrong read is
# printed on stderr with the part's number; a value read where the label says none is stated is
# counted in the table's last column.
#
#   bench/params.sh [BUILD_DIR] [DUMP]
#   bench/params.sh build /work/shared/realdata/real-parts-v2.sqlite3
#
# Needs the `derevu-params` target (tools/, built when DEREVU_BENCH is on, the default); builds
# it when it is missing. Exits non-zero when a labelled value was read wrong.
set -euo pipefail

build=${1:-build}
dump=${2:-/work/shared/realdata/real-parts-v2.sqlite3}
here=$(cd "$(dirname "$0")/.." && pwd)
tool=$build/tools/derevu-params

[ -x "$tool" ] || ninja -C "$build" derevu-params >/dev/null
[ -f "$dump" ] || { echo "missing $dump (the real sample: give its path)" >&2; exit 1; }

status=0
echo "## The real sample: $dump"
echo
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$tool" "$dump" --truth "$here/tools/params/labels.txt" || status=$?
echo
echo "## Held out: the fixture rows from other sources (tests/fixtures/realdata/parts.jsonl)"
echo
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$tool" "$here/tests/fixtures/realdata/parts.jsonl" \
  --truth "$here/tools/params/labels-held-out.txt" || status=$?
exit $status
