#!/usr/bin/env bash
# Import times of two or more derevu builds side by side, rotated round by round with a sync and a
# pause between runs, so that each build meets the same spells of a shared machine's load.
#
#   bench/import-ab.sh ROUNDS DUMP BINARY...
#   bench/import-ab.sh 3 /tmp/derevu-catalogue-bench/dump-1000000.sqlite3 /tmp/derevu-before build/derevu
#
# Prints each build's wall times, sorted. The dump is one that bench/catalogue.sh generated.
set -euo pipefail

[ $# -ge 3 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
rounds=$1
dump=$2
shift 2
builds=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A times
n=${#builds[@]}
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    build=${builds[$(((k + r) % n))]}
    rm -f "$work/catalogue.db" "$work"/catalogue.db.words-*
    sync
    sleep 1
    /usr/bin/time -o "$work/time" -f "%e" "$build" import "$dump" --catalogue "$work/catalogue.db" >/dev/null 2>&1
    times[$build]="${times[$build]:-} $(cat "$work/time")"
  done
done
for build in "${builds[@]}"; do
  echo "$build:$(echo ${times[$build]} | tr ' ' '\n' | sort -n | tr '\n' ' ' | sed 's/^/ /')"
done
