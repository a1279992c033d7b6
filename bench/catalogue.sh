#!/usr/bin/env bash
# The catalogue backend at scale: import rate, catalogue size, latency of each query shape, search
# throughput under 4 connections, and resident memory of `derevu serve`, over a generated catalogue
# of ROWS parts. Each query shape is also timed as a naive SQL query over the same file (a scan of
# the parts table ordered by stock) side by side, to show what the index and the stock-ordered ids
# buy.
#
#   bench/catalogue.sh [BUILD_DIR [BEFORE_DIR]]         (default: build)
#   ROWS=1000000 IMPORTS=3 DURATION=5s ROUNDS=3 BENCH_DIR=/tmp/derevu-catalogue-bench bench/catalogue.sh build
#   ROWS=7000000 IMPORTS=1 bench/catalogue.sh build-rel /tmp/before/build-rel    (side by side)
#   IMPORTS=0 bench/catalogue.sh build    (queries only, over the catalogue a previous run left in BENCH_DIR)
#   IMPORTS=0 SHAPES="price_sort alternatives" NAIVE=0 ROUNDS=0 bench/catalogue.sh build    (some shapes only)
#
# Needs the `derevu` target built in BUILD_DIR; builds `derevu-gen` (tools/) itself when it is not
# there. The generated dump is kept in BENCH_DIR and reused by later runs with the same ROWS. With
# BEFORE_DIR, an older build imports the same dump into its own catalogue and serves it beside the
# new one: each shape and each throughput round runs against both, one after the other, and the
# figures are printed side by side with the ratio.
#
# Targets: every query shape p99 <= 10 ms (the refined ones too: a range filter with a category
# word, a price sort over any match set; alternatives <= 30 ms), >= 2,000 searches/s with 4
# connections, import >= 100,000 parts/s with peak RSS <= 1 GB, the files no larger than the build
# before's, serve's own memory < 300 MB.
set -euo pipefail

build=${1:-build}
derevu=$build/derevu
before_build=${2:-}
before=${before_build:+$before_build/derevu}
rows=${ROWS:-1000000}
duration=${DURATION:-5s}
rounds=${ROUNDS:-3}
bench=${BENCH_DIR:-/tmp/derevu-catalogue-bench}
here=$(cd "$(dirname "$0")/.." && pwd)

for tool in "$derevu" $before; do
  [ -x "$tool" ] || { echo "missing $tool (build the derevu target)" >&2; exit 1; }
done
for tool in wrk sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

gen=$build/tools/derevu-gen
if [ ! -x "$gen" ]; then
  gen=$build/tools-standalone/derevu-gen
  if [ ! -x "$gen" ]; then
    cmake -S "$here/tools" -B "$build/tools-standalone" -G Ninja >/dev/null
    ninja -C "$build/tools-standalone" derevu-gen >/dev/null
  fi
fi

mkdir -p "$bench"
dump=$bench/dump-$rows.sqlite3
catalogue=$bench/catalogue-$rows.db
before_catalogue=$bench/catalogue-before-$rows.db
work=$(mktemp -d)
serve_pid=
before_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  [ -n "$before_pid" ] && kill "$before_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -s "$dump" ]; then
  echo "generating $rows parts (source-db-v2) into $dump ..."
  "$gen" --rows "$rows" --format v2 --out "$dump.tmp" && mv "$dump.tmp" "$dump"
fi

# ---- import -------------------------------------------------------------------------------------
# Best of IMPORTS runs (default 3): a shared machine's noise only ever adds time. Every run's time
# is printed.
imports=${IMPORTS:-3}
if [ "$imports" = 0 ] && [ ! -s "$catalogue" ]; then
  echo "IMPORTS=0 needs $catalogue from an earlier run" >&2
  exit 1
fi
# import_with BINARY CATALOGUE: sets import_seconds, import_kb, import_times (best of the runs).
import_with() {
  import_seconds=
  import_times=
  for _ in $(seq "$imports"); do
    rm -f "$2" "$2".words-*
    sync
    /usr/bin/time -f "%e %M" -o "$work/import.time" "$1" import "$dump" --catalogue "$2" >"$work/import.out"
    read -r seconds kb <"$work/import.time"
    import_times="$import_times $seconds"
    if [ -z "$import_seconds" ] || awk -v a="$seconds" -v b="$import_seconds" 'BEGIN { exit !(a < b) }'; then
      import_seconds=$seconds
      import_kb=$kb
    fi
  done
}
if [ -n "$before" ]; then
  import_with "$before" "$before_catalogue"
  before_import="$import_seconds s, peak RSS $((${import_kb:-0} / 1024)) MB"
fi
import_with "$derevu" "$catalogue"
if [ "$imports" = 0 ]; then
  imported=$(sqlite3 -batch -noheader "$catalogue" "SELECT value FROM meta WHERE key = 'parts'")
else
  imported=$(sed -n 's/^OK: imported \([0-9,]*\) parts.*/\1/p' "$work/import.out" | tr -d ,)
  import_rate=$(awk -v n="$imported" -v s="$import_seconds" 'BEGIN { printf "%.0f", n / s }')
fi
# The catalogue is a file pair: the SQLite file and its word index.
catalogue_bytes=$(stat -c %s "$catalogue" "$catalogue".words-* | awk '{ n += $1 } END { printf "%.0f\n", n }')
before_bytes=
# (A build before the word index has no index file: the glob then names nothing that exists.)
[ -z "$before" ] || before_bytes=$(stat -c %s "$before_catalogue" "$before_catalogue".words-* 2>/dev/null |
  awk '{ n += $1 } END { printf "%.0f\n", n }' || true)
dump_bytes=$(stat -c %s "$dump")

# ---- query bodies, drawn from the catalogue itself ------------------------------------------------
sample() { sqlite3 -batch -noheader "$catalogue" "$1" >"$work/$2.bodies"; }
sample "SELECT json_object('action','search','keyword','C'||lcsc,'limit',10,'inStockOnly',json('false'))
        FROM parts ORDER BY random() LIMIT 300" part_number
sample "SELECT json_object('action','search','keyword',substr(mpn,1,4+abs(random())%6),'limit',10,'inStockOnly',json('false'))
        FROM parts WHERE length(mpn) >= 9 ORDER BY random() LIMIT 300" mpn_prefix
sample "SELECT json_object('action','search','keyword',v||' '||package,'limit',10,'inStockOnly',json('false'))
        FROM (SELECT COALESCE(json_extract(attributes,'\$.Resistance'),json_extract(attributes,'\$.Capacitance'),
                              json_extract(attributes,'\$.Inductance')) AS v, package
              FROM parts WHERE attributes != '' ORDER BY random() LIMIT 600) WHERE v IS NOT NULL LIMIT 300" two_words
sample "SELECT json_object('action','category_search','keyword',v,'category',c,'limit',10,'inStockOnly',json('false'))
        FROM (SELECT COALESCE(json_extract(p.attributes,'\$.Resistance'),json_extract(p.attributes,'\$.Capacitance')) AS v,
                     k.category AS c
              FROM parts p JOIN categories k ON k.id = p.category_id
              WHERE k.category IN ('Resistors','Capacitors') ORDER BY random() LIMIT 600) WHERE v IS NOT NULL LIMIT 300" keyword_category
printf '%s\n' '{"action":"search","inStockOnly":false,"keyword":"resistor","limit":10}' \
              '{"action":"search","inStockOnly":true,"keyword":"resistor","limit":10}' >"$work/broad.bodies"
sample "SELECT json_object('action','list','category',category,'subcategory',subcategory,'limit',10,'inStockOnly',json('false'))
        FROM categories UNION ALL
        SELECT DISTINCT json_object('action','list','category',category,'limit',10,'inStockOnly',json('true'))
        FROM categories" list_category
cat "$work/two_words.bodies" "$work/mpn_prefix.bodies" "$work/part_number.bodies" | shuf --random-source=/dev/zero >"$work/mix.bodies"

# The refined shapes: comparisons with a category word, named parameters, Basic parts only, the
# price sort over any match set, alternatives.
sample "SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'capacitor '||p.package||' >='||json_extract(p.attributes,'\$.\"Voltage Rated\"') AS w
          FROM parts p JOIN categories k ON k.id = p.category_id
          WHERE k.category = 'Capacitors' AND p.attributes != '' AND json_extract(p.attributes,'\$.\"Voltage Rated\"') IS NOT NULL
          ORDER BY random() LIMIT 100)
        UNION ALL
        SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'resistor '||package||' <='||replace(json_extract(attributes,'\$.Tolerance'),'±','') AS w
          FROM parts WHERE attributes != '' AND json_extract(attributes,'\$.Resistance') IS NOT NULL
            AND json_extract(attributes,'\$.Tolerance') IS NOT NULL ORDER BY random() LIMIT 100)
        UNION ALL
        SELECT json_object('action','category_search','keyword',w,'category','Capacitors','limit',10,
                           'inStockOnly',json('false')) FROM (
          SELECT '>='||json_extract(attributes,'\$.\"Voltage Rated\"') AS w FROM parts
          WHERE attributes != '' AND json_extract(attributes,'\$.\"Voltage Rated\"') IS NOT NULL ORDER BY random() LIMIT 50)
        UNION ALL
        SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'inductor '||v||'..'||v AS w FROM (SELECT json_extract(attributes,'\$.Inductance') AS v FROM parts
          WHERE attributes != '' AND json_extract(attributes,'\$.Inductance') IS NOT NULL ORDER BY random() LIMIT 50))" range_category
sample "SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'vds>='||json_extract(attributes,'\$.\"Drain Source Voltage (Vdss)\"') AS w FROM parts
          WHERE attributes != '' AND json_extract(attributes,'\$.\"Drain Source Voltage (Vdss)\"') IS NOT NULL ORDER BY random() LIMIT 100)
        UNION ALL
        SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'ldo output_voltage='||json_extract(attributes,'\$.\"Output Voltage\"') AS w FROM parts
          WHERE attributes != '' AND json_extract(attributes,'\$.\"Output Voltage\"') NOT LIKE '%~%' ORDER BY random() LIMIT 100)
        UNION ALL
        SELECT json_object('action','search','keyword',w,'limit',10,'inStockOnly',json('false')) FROM (
          SELECT 'capacitance='||json_extract(attributes,'\$.Capacitance')||' '||package AS w FROM parts
          WHERE attributes != '' AND json_extract(attributes,'\$.Capacitance') IS NOT NULL ORDER BY random() LIMIT 100)" named_parameter
sed 's/}$/,"libraryTypes":["Basic","Preferred"]}/' "$work/two_words.bodies" >"$work/basic_only.bodies"
awk '{ printf "%s,\"quantity\":%d,\"sort\":\"price\"}\n", substr($0, 1, length($0) - 1), 1 + (NR * 7919) % 5000 }' \
  "$work/two_words.bodies" "$work/range_category.bodies" >"$work/price_sort.bodies"
printf '%s\n' '{"action":"search","inStockOnly":false,"keyword":"resistor","limit":10,"quantity":1000,"sort":"price"}' \
              '{"action":"search","inStockOnly":false,"keyword":"capacitor 0402","limit":10,"quantity":100,"sort":"price"}' \
              '{"action":"list","category":"Resistors","inStockOnly":false,"limit":10,"quantity":500,"sort":"price"}' \
  >>"$work/price_sort.bodies"
sample "SELECT json_object('action','alternatives','partNumber','C'||p.lcsc,'limit',10,'inStockOnly',json('false'))
        FROM parts p JOIN categories k ON k.id = p.category_id
        WHERE k.category IN ('Resistors','Capacitors','Transistors/Thyristors','Diodes') ORDER BY random() LIMIT 300" alternatives
cat "$work/range_category.bodies" "$work/named_parameter.bodies" "$work/basic_only.bodies" "$work/price_sort.bodies" |
  shuf --random-source=/dev/zero >"$work/refined_mix.bodies"

cat >"$work/post.lua" <<'LUA'
-- Cycles through the JSON bodies of the file named after "--", one POST / each.
local bodies = {}
local i = 0
function init(args)
  for line in io.lines(args[1]) do bodies[#bodies + 1] = line end
  i = math.random(#bodies)
end
function request()
  i = i % #bodies + 1
  return wrk.format("POST", "/", {["Content-Type"] = "application/json"}, bodies[i])
end
LUA

# ---- serve ----------------------------------------------------------------------------------------
# serve_with BINARY CATALOGUE NAME: starts a server; sets NAME_pid and NAME_url.
serve_with() {
  "$1" serve --port 0 --catalogue "$2" >"$work/$3.out" 2>"$work/$3.err" &
  printf -v "$3_pid" '%s' $!
  local found=
  for _ in $(seq 200); do
    found=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/$3.out" || true)
    [ -n "$found" ] && break
    sleep 0.05
  done
  [ -n "$found" ] || { echo "derevu serve did not start: $(cat "$work/$3.err")" >&2; exit 1; }
  printf -v "$3_url" '%s' "$found"
}
serve_with "$derevu" "$catalogue" serve
url=$serve_url
start_rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$serve_pid/status")
before_url=
[ -z "$before" ] || serve_with "$before" "$before_catalogue" before

# Runs wrk with one connection over a body file (against URL, default the new build's server);
# prints "p50 p99 requests/s non-2xx". A first untimed run of WARMUP (default 2s) lets each of the
# server's connections meet the pages a shape reads, so that both builds are timed warm.
latency() {
  wrk -t2 -c4 -d"${WARMUP:-2s}" -s "$work/post.lua" "${2:-$url}/" -- "$work/$1.bodies" >/dev/null
  wrk -t1 -c1 -d"$duration" --latency -s "$work/post.lua" "${2:-$url}/" -- "$work/$1.bodies" >"$work/wrk.txt"
  awk '/^ +50%/ {p50 = $2} /^ +99%/ {p99 = $2} /^Requests\/sec:/ {rps = $2} /Non-2xx/ {bad = $NF}
       END {printf "%s %s %s %s\n", p50, p99, rps, (bad == "" ? 0 : bad)}' "$work/wrk.txt"
}

# The same shape as a naive query over the parts table (no full-text index, sorted by stock per
# query): median of 3 runs in ms, through the sqlite3 shell.
naive() {
  local sql=$1 times=()
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    sqlite3 -batch "$catalogue" "$sql" >/dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
some() { sqlite3 -batch -noheader "$catalogue" "$1"; }
one_lcsc=$(some "SELECT lcsc FROM parts ORDER BY random() LIMIT 1")
one_prefix=$(some "SELECT substr(mpn,1,7) FROM parts WHERE length(mpn) >= 9 ORDER BY random() LIMIT 1")
declare -A naive_sql=(
  [part_number]="SELECT id FROM parts WHERE 'C'||lcsc = 'C$one_lcsc'"
  [mpn_prefix]="SELECT id FROM parts WHERE mpn LIKE '$one_prefix%' ORDER BY stock DESC LIMIT 10"
  [two_words]="SELECT id FROM parts WHERE description LIKE '%10kΩ%' AND description LIKE '%0603%' ORDER BY stock DESC LIMIT 10"
  [keyword_category]="SELECT p.id FROM parts p JOIN categories k ON k.id = p.category_id WHERE k.category = 'Capacitors' AND p.description LIKE '%100nF%' ORDER BY p.stock DESC LIMIT 10"
  [broad]="SELECT id FROM parts WHERE description LIKE '%resistor%' ORDER BY stock DESC LIMIT 10"
  [list_category]="SELECT p.id FROM parts p JOIN categories k ON k.id = p.category_id WHERE k.category = 'Resistors' ORDER BY p.stock DESC LIMIT 10"
  [range_category]="SELECT p.id FROM parts p JOIN categories k ON k.id = p.category_id WHERE k.category = 'Capacitors' AND p.package = '0402' AND p.attributes != '' AND CAST(json_extract(p.attributes,'\$.\"Voltage Rated\"') AS REAL) >= 25 ORDER BY p.stock DESC LIMIT 10"
  [named_parameter]="SELECT id FROM parts WHERE attributes != '' AND CAST(json_extract(attributes,'\$.\"Drain Source Voltage (Vdss)\"') AS REAL) >= 30 ORDER BY stock DESC LIMIT 10"
  [basic_only]="SELECT id FROM parts WHERE description LIKE '%10kΩ%' AND description LIKE '%0603%' AND library_type < 2 ORDER BY stock DESC LIMIT 10"
  [price_sort]="SELECT id FROM parts WHERE description LIKE '%100nF%' AND package = '0402' ORDER BY CAST(json_extract(price,'\$[0][1]') AS REAL) LIMIT 10"
)

ms() { awk -v v="$1" 'BEGIN { ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[0-9]s$/) ms *= 1000; print ms }'; }

printf '\ncatalogue: %s parts from a %s MB source-db-v2 dump\n' "$imported" "$((dump_bytes / 1048576))"
if [ "$imports" != 0 ]; then
  printf 'import:    %s s, %s parts/s (target >= 100000: %s), peak RSS %s MB (target <= 1024: %s); best of runs taking%s s\n' \
    "$import_seconds" "$import_rate" "$([ "$import_rate" -ge 100000 ] && echo OK || echo MISSED)" "$((import_kb / 1024))" \
    "$([ "$import_kb" -le 1048576 ] && echo OK || echo MISSED)" "$import_times"
fi
printf 'files:     %s MB (%s bytes per part; the catalogue and its word index)\n' \
  "$((catalogue_bytes / 1048576))" "$((catalogue_bytes / imported))"
if [ -n "$before" ]; then
  printf 'before:    import %s; files %s MB (target: no larger than before: %s)\n' "${before_import:-not run}" \
    "$((${before_bytes:-0} / 1048576))" "$([ "$catalogue_bytes" -le "${before_bytes:-0}" ] && echo OK || echo MISSED)"
fi

printf '\n%-18s %10s %10s %10s   %-9s' "query shape" "p50" "p99" "req/s" "p99 goal"
[ -z "$before" ] || printf ' %10s %10s %8s' "before p50" "before p99" "p50 x"
printf '   %s\n' "naive SQL (ms) / p50"
all_shapes="part_number mpn_prefix two_words keyword_category broad list_category
            range_category named_parameter basic_only price_sort alternatives"
for shape in ${SHAPES:-$all_shapes}; do
  read -r p50 p99 rps bad < <(latency "$shape")
  goal=10
  [ "$shape" != alternatives ] || goal=30
  verdict=$(awk -v v="$(ms "$p99")" -v g="$goal" 'BEGIN { print (v <= g ? "OK" : "MISSED") }')
  printf '%-18s %10s %10s %10s   %-9s' "$shape" "$p50" "$p99" "$rps" "$verdict"
  if [ -n "$before" ]; then
    read -r bp50 bp99 _ bbad < <(latency "$shape" "$before_url")
    printf ' %10s %10s %8s' "$bp50" "$bp99" "$(awk -v b="$(ms "$bp50")" -v a="$(ms "$p50")" \
      'BEGIN { if (a > 0) printf "%.1fx", b / a; else print "-" }')"
  fi
  if [ "${NAIVE:-1}" = 0 ] || [ -z "${naive_sql[$shape]:-}" ]; then
    printf '   %6s\n' "-"
  else
    base=$(naive "${naive_sql[$shape]}")
    printf '   %6s ms  (%s)\n' "$base" "$(awk -v b="$base" -v v="$(ms "$p50")" \
      'BEGIN { if (v > 0) printf "%.0fx", b / v; else print "-" }')"
  fi
  [ "$bad" = 0 ] || echo "  non-2xx replies: $bad"
done

# Throughput: best of `rounds` runs, so that a burst of other work on the machine does not decide it;
# with a build before, its round follows each of the new build's.
# throughput BODIES NAME: prints the best "requests/s p99 non-2xx" of the rounds, new then before.
throughput() {
  : >"$work/$2.results"
  : >"$work/$2.before"
  for _ in $(seq "$rounds"); do
    for who in new before; do
      local target=$url out=$work/$2.results
      if [ "$who" = before ]; then
        [ -n "$before" ] || continue
        target=$before_url
        out=$work/$2.before
      fi
      wrk -t2 -c4 -d"$duration" --latency -s "$work/post.lua" "$target/" -- "$work/$1.bodies" >"$work/wrk.txt"
      awk '/^ +99%/ {p99 = $2} /^Requests\/sec:/ {rps = $2} /Non-2xx/ {bad = $NF}
        END {printf "%s %s %s\n", rps, p99, (bad == "" ? 0 : bad)}' "$work/wrk.txt" >>"$out"
    done
  done
}
best() { sort -g -r -k1,1 "$1" | head -n1; }

[ "$rounds" != 0 ] || exit 0
throughput mix mix
read -r mix_rps mix_p99 mix_bad < <(best "$work/mix.results")
printf '\nthroughput: %s searches/s with 4 connections, best of %s (part numbers, prefixes, two words mixed), p99 %s (target >= 2000: %s)\n' \
  "$mix_rps" "$rounds" "$mix_p99" "$(awk -v r="$mix_rps" 'BEGIN { print (r >= 2000 ? "OK" : "MISSED") }')"
[ "$mix_bad" = 0 ] || echo "  non-2xx replies: $mix_bad"
if [ -n "$before" ]; then
  read -r b_rps b_p99 _ < <(best "$work/mix.before")
  printf '  before:   %s searches/s, p99 %s (%s)\n' "$b_rps" "$b_p99" \
    "$(awk -v a="$mix_rps" -v b="$b_rps" 'BEGIN { if (b > 0) printf "%.1fx", a / b }')"
fi

# The same for the refined shapes (comparisons, Basic only, price sorts) mixed.
throughput refined_mix refined
read -r refined_rps refined_p99 refined_bad < <(best "$work/refined.results")
printf 'refined:    %s searches/s with 4 connections, best of %s (comparisons, Basic only, price sorts mixed), p99 %s\n' \
  "$refined_rps" "$rounds" "$refined_p99"
[ "$refined_bad" = 0 ] || echo "  non-2xx replies: $refined_bad"
if [ -n "$before" ]; then
  read -r b_rps b_p99 _ < <(best "$work/refined.before")
  printf '  before:   %s searches/s, p99 %s (%s)\n' "$b_rps" "$b_p99" \
    "$(awk -v a="$refined_rps" -v b="$b_rps" 'BEGIN { if (b > 0) printf "%.1fx", a / b }')"
fi

# Resident pages of the mapped word index count in RSS too; they are the page cache's, shared and
# dropped under pressure (as the SQLite file's pages are, which RSS does not count), so the goal is
# on the server's own memory, and the line shows both after the runs.
read -r rss hwm anon file < <(awk '/^VmRSS:/ {rss = $2} /^VmHWM:/ {hwm = $2} /^RssAnon:/ {anon = $2}
  /^RssFile:/ {file = $2} END {print rss, hwm, anon, file}' "/proc/$serve_pid/status")
printf 'serve RSS:  %s MB at start, %s MB after the runs, peak %s MB: %s MB its own (target < 300: %s), %s MB pages of mapped files\n' \
  "$((start_rss / 1024))" "$((rss / 1024))" "$((hwm / 1024))" "$((anon / 1024))" \
  "$([ "$anon" -lt 307200 ] && echo OK || echo MISSED)" "$((file / 1024))"
printf '(machine: %s cores, load average %s)\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
