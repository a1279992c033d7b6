#!/usr/bin/env bash
# Start-up time of the commands that need no backend (--version, --help, completions bash, install
# into a fresh HOME) beside the floors (a static hello, a dynamic hello linking libstdc++), and of
# commands that need the engine's libraries (health and search against a local `derevu serve`),
# measured with hyperfine, all commands side by side in each round, the order reversed every other
# round, so that each meets the same spells of a shared machine's load.
#
#   bench/startup.sh [BUILD_DIR [BEFORE]]      (default: build; BEFORE: an older derevu to compare)
#   ROUNDS=5 RUNS=60 bench/startup.sh build-rel /tmp/derevu-main
#
# The binaries are measured as packaged: stripped copies, the engine beside the program. Figures per
# command: the median of the rounds' medians, the fastest run, user+system time (the processor time
# itself, which the load changes least), and the ratio to the static hello, round by round.
#
# Goal: --version, --help, completions bash and install within 3x the static hello; health and
# search no slower than BEFORE beyond noise.
set -euo pipefail

build=${1:-build}
before=${2:-}
rounds=${ROUNDS:-5}
runs=${RUNS:-60}
warmup=${WARMUP:-10}

for tool in "$build/derevu" "$build/derevu-engine"; do
  [ -x "$tool" ] || { echo "missing $tool (build the derevu target)" >&2; exit 1; }
done
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before" >&2; exit 1; }
for tool in hyperfine c++ strip; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

# On tmpfs where there is one: `install` syncs each file it writes, and the disk's sync is not start-up.
work=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
serve=""
cleanup() {
  [ -z "$serve" ] || kill "$serve" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The floors: the least a program can cost to start here, with and without dynamic loading.
cat >"$work/hello.cpp" <<'EOF'
#include <cstdio>
int main() { std::puts("hello"); }
EOF
cat >"$work/hello_cxx.cpp" <<'EOF'
#include <iostream>
#include <string>
int main() { std::cout << std::string("hello") << '\n'; }
EOF
c++ -O2 -static -s -o "$work/hello-static" "$work/hello.cpp"
c++ -O2 -s -o "$work/hello-dynamic" "$work/hello_cxx.cpp"
mkdir -p "$work/after" "$work/before" "$work/home"
strip -o "$work/after/derevu" "$build/derevu"
strip -o "$work/after/derevu-engine" "$build/derevu-engine"
after=$work/after/derevu
[ -z "$before" ] || strip -o "$work/before/derevu" "$before"

# A backend for the heavy commands: the program's own sample catalogue on a free loopback port.
"$after" serve --port 0 >"$work/serve.log" 2>&1 &
serve=$!
api=""
for _ in $(seq 100); do
  api=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/serve.log" || true)
  [ -n "$api" ] && break
  sleep 0.1
done
[ -n "$api" ] || { echo "derevu serve did not start: $(cat "$work/serve.log")" >&2; exit 1; }

# label|command; the install writes into a fresh HOME (the same one each run).
commands=("hello static|$work/hello-static" "hello dynamic (libstdc++)|$work/hello-dynamic")
for who in after before; do
  [ "$who" == after ] || [ -n "$before" ] || continue
  bin=$work/$who/derevu
  commands+=("$who --version|$bin --version" "$who --help|$bin --help"
    "$who completions bash|$bin completions bash" "$who install|$bin install"
    "$who health|$bin health --api $api" "$who search|$bin search LM317 --limit 5 --api $api")
done

echo "load before: $(uptime)"
for who in after before; do
  [ "$who" == after ] || [ -n "$before" ] || continue
  libs=$(ldd "$work/$who/derevu" 2>/dev/null | grep -c '=>' || true)
  echo "$who: derevu loads ${libs:-0} shared libraries$([ "$who" == after ] &&
    echo "; the engine $(ldd "$work/after/derevu-engine" | grep -c '=>')")"
done

for ((r = 1; r <= rounds; r++)); do
  args=()
  n=${#commands[@]}
  for ((k = 0; k < n; k++)); do
    i=$((r % 2 ? k : n - 1 - k))
    args+=(--command-name "${commands[$i]%%|*}" "${commands[$i]#*|}")
  done
  HOME=$work/home hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
    --export-csv "$work/round-$r.csv" "${args[@]}" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
done
echo "load after:  $(uptime)"

# round-N.csv: command,mean,stddev,median,user,system,min,max (seconds).
cat "$work"/round-*.csv | awk -F, -v rounds="$rounds" '
  $1 == "command" { next }
  { n[$1]++; med[$1, n[$1]] = $4 * 1000; cpu[$1, n[$1]] = ($5 + $6) * 1000
    if (!($1 in low) || $7 * 1000 < low[$1]) low[$1] = $7 * 1000
    if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 } }
  function median(a, key, m,   i, j, t, v) {
    for (i = 1; i <= m; i++) v[i] = a[key, i]
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2 }
  END {
    base = "hello static"
    for (r = 1; r <= rounds; r++) for (c = 1; c <= count; c++) ratio[order[c], r] = med[order[c], r] / med[base, r]
    printf "%-28s %10s %10s %10s %12s\n", "command", "median ms", "min ms", "cpu ms", "x static"
    for (c = 1; c <= count; c++) {
      k = order[c]
      printf "%-28s %10.2f %10.2f %10.2f %12.2f\n", k, median(med, k, n[k]), low[k], median(cpu, k, n[k]),
        median(ratio, k, rounds)
    }
  }'
