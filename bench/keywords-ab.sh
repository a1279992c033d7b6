#!/usr/bin/env bash
# Whether plain keywords (no comparisons) still match what they matched before: the same dump
# imported by an older and a newer derevu build, each catalogue served on loopback, and every
# keyword asked of both. A keyword holds when the newer build matches every part the older one did
# (it may match more: new words, synonyms). The full set of matches is compared where the older build
# matches at most 100 parts (an answer's limit) in both builds; past that, the counts (the newer at
# least the older).
#
#   bench/keywords-ab.sh OLD_BINARY NEW_BINARY DUMP [KEYWORDS]
#   bench/keywords-ab.sh /tmp/derevu-before build/derevu /work/shared/realdata/real-parts-v2.sqlite3
#
# KEYWORDS: a file of keywords, one a line; by default every word of three letters or more of the
# dump's descriptions, subcategories and packages, and each pair of neighbouring words of the
# descriptions. Prints the keywords compared, those whose matches grew (with a few), and every one
# that lost a part (exit status 1 then).
set -euo pipefail

[ $# -ge 3 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
old=$1
new=$2
dump=$3
words=${4:-}
for tool in curl jq sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

serve() {  # serve BINARY NAME: imports the dump and serves it; prints the address
  "$1" import "$dump" --catalogue "$work/$2.db" >/dev/null 2>&1
  "$1" serve --port 0 --catalogue "$work/$2.db" >"$work/$2.out" 2>"$work/$2.err" &
  pids+=($!)
  local url=""
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/$2.out" || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "$1 serve did not start: $(cat "$work/$2.err")" >&2; exit 1; }
  echo "$url"
}
old_url=$(serve "$old" old)
new_url=$(serve "$new" new)

if [ -z "$words" ]; then
  words=$work/keywords
  if [[ "$dump" == *.sqlite3 ]]; then
    sqlite3 "$dump" "SELECT description, subcategory, package FROM jlc_components WHERE present = 1" -separator $'\n'
  else
    echo "give KEYWORDS for a dump that is not source-db-v2" >&2
    exit 2
  fi | tr -s ' \t' '\n\n' | awk 'length($0) >= 3' | grep -v '[<>=]\|\.\.' | sort -u >"$words.1"
  sqlite3 "$dump" "SELECT description FROM jlc_components WHERE present = 1" |
    awk '{ for (i = 1; i < NF; i++) print $i " " $(i + 1) }' | grep -v '[<>=]\|\.\.' | sort -u | shuf -n 2000 \
      --random-source=<(yes) >"$words.2"
  cat "$words.1" "$words.2" >"$words"
fi

# Each build answers every keyword over one connection (GET /search, one answer a line), then the
# two answers of each keyword are compared.
ask_all() {  # ask_all URL OUT
  jq -Rr --arg url "$1" 'select(length > 0) | "url = \"" + $url + "/search?limit=100&keyword=" + @uri + "\""' "$words" >"$work/$2.curl"
  curl -s -K "$work/$2.curl" -w '\n' | jq -c '[(.count // 0), ((.components // []) | map(.mouser_pn))]' >"$work/$2.json"
}
ask_all "$old_url" old
ask_all "$new_url" new

jq -rn --rawfile keywords "$words" --slurpfile old "$work/old.json" --slurpfile new "$work/new.json" '
  ($keywords | split("\n") | map(select(length > 0))) as $k
  | [range(0; $k | length) as $i
     | {keyword: $k[$i], before: $old[$i][0], now: $new[$i][0],
        whole: ($old[$i][0] <= 100 and $new[$i][0] <= 100)}
     | .missing = (if .whole then ($old[$i][1] - $new[$i][1]) else [] end)] as $all
  | ($all | map(select((.missing | length) > 0 or .now < .before))) as $lost
  | ($all | map(select((.missing | length) == 0 and .now > .before))) as $grew
  | ($lost[] | "LOST: \"\(.keyword)\": \(.before) before, \(.now) now; missing: \(.missing | join(" "))"),
    "keywords compared: \($all | length) (\($all | map(select(.whole)) | length) by their whole sets of matches, the others by their counts); matching more parts now: \($grew | length); losing a part: \($lost | length)",
    ($grew[:15][] | "  grew: \"\(.keyword)\" \(.before) → \(.now)")' | tee "$work/report"
! grep -q '^LOST' "$work/report"
