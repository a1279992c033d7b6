#!/usr/bin/env bash
# What SQLite alone takes for the import's reading and writing, beside derevu's import of the same
# dump: the floor under the import rate on this machine.
#
#   bench/import-floor.sh DUMP [BINARY]       (BINARY: a derevu build, default build-rel/derevu)
#   bench/import-floor.sh /work/bench-data/dump-7000000.sqlite3 build-rel/derevu
#
# Three runs, one after the other, each with a sync and a pause first:
#   read  - the sqlite3 shell reads every column the import reads of every present row, in the
#           dump's own order (no sort by stock, no parsing): the dump side alone;
#   copy  - the same rows written into a table of the catalogue's layout with the import's
#           settings (16 KiB pages, no journal, no sync), then its two indexes: reading and writing
#           with no word index, no parameters, no sort and one core;
#   derevu import - the real thing: rows in stock order, parameters and words read, the word index.
# The copy does less than any import can (no sort by stock, no words, no parameters), so its rate
# is an upper bound of what an import over SQLite reaches here.
set -euo pipefail

dump=${1:?usage: bench/import-floor.sh DUMP [BINARY]}
derevu=${2:-build-rel/derevu}
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
[ -x "$derevu" ] || { echo "missing $derevu" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rows=$(sqlite3 -batch -noheader "$dump" "SELECT count(*) FROM jlc_components WHERE present IS NOT 0")
timed() {  # NAME COMMAND...: prints the seconds and the rate
  sync
  sleep 1
  local t0 t1
  t0=$(date +%s.%N)
  "${@:2}" >/dev/null
  t1=$(date +%s.%N)
  awk -v n="$rows" -v a="$t0" -v b="$t1" -v name="$1" \
    'BEGIN { printf "%-15s %7.1f s  %8.0f parts/s\n", name, b - a, n / (b - a) }'
}

columns="j.lcsc, j.category, j.subcategory, j.mfr, j.package, j.joints, j.manufacturer, j.library_type,
  j.preferred, j.description, j.datasheet, j.stock, j.price, j.attributes, j.rohs, j.attrition,
  l.attributes, l.image, l.url_slug"
from="FROM jlc_components j LEFT JOIN lcsc_components l USING (lcsc) WHERE j.present IS NOT 0"

echo "dump: $dump, $rows present rows; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
lengths=$(echo "$columns" | tr -d '\n' | sed 's/ *\([a-z]\.[a-z_]*\),*/ + ifnull(length(\1), 0)/g; s/^ + //')
timed read sqlite3 -batch "$dump" "SELECT count(*), sum($lengths) $from"
timed copy sqlite3 -batch "$work/copy.db" "
  PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;
  PRAGMA cache_size=-131072;
  CREATE TABLE parts(id INTEGER PRIMARY KEY, lcsc INTEGER NOT NULL, mpn TEXT NOT NULL, mpn_key TEXT NOT NULL,
    manufacturer TEXT NOT NULL, category_id INTEGER NOT NULL, package TEXT NOT NULL, joints INTEGER,
    library_type INTEGER NOT NULL, description TEXT NOT NULL, datasheet TEXT NOT NULL, stock INTEGER NOT NULL,
    price TEXT NOT NULL, attributes TEXT NOT NULL, product_url TEXT NOT NULL, image_url TEXT NOT NULL,
    rohs INTEGER, min_order INTEGER NOT NULL, attrition INTEGER NOT NULL);
  ATTACH '$dump' AS d;
  INSERT INTO parts(lcsc, mpn, mpn_key, manufacturer, category_id, package, joints, library_type, description,
                    datasheet, stock, price, attributes, product_url, image_url, rohs, min_order, attrition)
    SELECT j.lcsc, ifnull(j.mfr, ''), lower(ifnull(j.mfr, '')), ifnull(j.manufacturer, ''), 1, ifnull(j.package, ''),
           j.joints, 2, ifnull(j.description, ''), '', ifnull(j.stock, 0), ifnull(j.price, ''),
           ifnull(j.attributes, ''), ifnull(l.url_slug, ''), ifnull(l.image, ''), j.rohs, 0, 0
    FROM d.jlc_components j LEFT JOIN d.lcsc_components l USING (lcsc) WHERE j.present IS NOT 0;
  CREATE UNIQUE INDEX parts_lcsc ON parts(lcsc);
  CREATE INDEX parts_mpn_key ON parts(mpn_key, category_id);"
echo "copy file: $(($(stat -c %s "$work/copy.db") / 1048576)) MB"
timed "derevu import" "$derevu" import "$dump" --catalogue "$work/catalogue.db" 2>/dev/null
