#!/usr/bin/env bash
# Throughput and latency of `derevu app` (GET /state, POST /search) measured with wrk, side by side
# with a bare server over the same HTTP library and mode, plus the app's idle resident memory.
#
#   bench/app.sh [BUILD_DIR]            (default: build)
#   DURATION=10s CONNECTIONS=8 ROUNDS=3 APP_PORT=18892 BARE_PORT=18774 bench/app.sh build
#
# Each pair is measured ROUNDS times, app and bare alternating, and the best round of each is shown,
# so that a burst of other work on the machine does not decide the ratio.
#
# Goals: the app keeps at least 80% of the bare server's GET /state throughput (sequential dispatch
# costs at most 20%), and it idles below 10 MB resident.
set -euo pipefail

build=${1:-build}
derevu=$build/derevu
bare=$build/bench/derevu_bench_bare
duration=${DURATION:-10s}
connections=${CONNECTIONS:-8}
rounds=${ROUNDS:-3}
app_port=${APP_PORT:-18892}
bare_port=${BARE_PORT:-18774}

for tool in "$derevu" "$bare"; do
  [ -x "$tool" ] || { echo "missing $tool (build the derevu and derevu_bench_bare targets)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/state" && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}

# The bare server: the baseline, and the backend that answers the app's searches at once.
"$bare" "$bare_port" sequential &
bare_pid=$!
pids+=($bare_pid)
wait_port "$bare_port"

"$derevu" app --no-tab --port "$app_port" --api "http://127.0.0.1:$bare_port" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=($app_pid)
wait_port "$app_port"
sleep 0.5
# Resident memory in kB: all of it, the process's proportional share of shared pages, and the pages
# only it has written (heap, stacks, relocated library data). Clean library pages count as private
# or shared depending on what else runs at the moment, so only the dirty ones are shown as its own.
memory() {
  awk '/^Rss:/ {rss = $2} /^Pss:/ {pss = $2} /^Private_Dirty:/ {own = $2} END {print rss, pss, own}' \
    "/proc/$1/smaps_rollup"
}
read -r idle_rss idle_pss idle_own < <(memory "$app_pid")
read -r bare_rss bare_pss bare_own < <(memory "$bare_pid")

cat >"$work/search.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"keyword":"10k resistor","limit":20}'
wrk.headers["Content-Type"] = "application/json"
LUA

# Runs wrk once; prints "requests/s p50 p99 non-2xx".
measure_once() {
  local url=$1 script=${2:-}
  local args=(-t1 -c"$connections" -d"$duration" --latency)
  [ -n "$script" ] && args+=(-s "$script")
  wrk "${args[@]}" "$url" >"$work/wrk.txt"
  awk '
    /^ +50%/ {p50 = $2}
    /^ +99%/ {p99 = $2}
    /^Requests\/sec:/ {rps = $2}
    /Non-2xx/ {bad = $NF}
    END {printf "%s %s %s %s\n", rps, p50, p99, (bad == "" ? 0 : bad)}' "$work/wrk.txt"
}

# Best of `rounds` runs (by requests/s) for two targets, alternating: prints two lines.
measure_pair() {
  local first_url=$1 second_url=$2 script=${3:-}
  : >"$work/first" && : >"$work/second"
  for _ in $(seq "$rounds"); do
    measure_once "$first_url" "$script" >>"$work/first"
    measure_once "$second_url" "$script" >>"$work/second"
  done
  sort -g -r -k1,1 "$work/first" | head -n1
  sort -g -r -k1,1 "$work/second" | head -n1
}

{
  read -r app_state_rps app_state_p50 app_state_p99 app_state_bad
  read -r bare_state_rps bare_state_p50 bare_state_p99 _
} < <(measure_pair "http://127.0.0.1:$app_port/state" "http://127.0.0.1:$bare_port/state")
{
  read -r app_search_rps app_search_p50 app_search_p99 app_search_bad
  read -r bare_search_rps bare_search_p50 bare_search_p99 _
} < <(measure_pair "http://127.0.0.1:$app_port/search" "http://127.0.0.1:$bare_port/search" "$work/search.lua")
read -r loaded_rss _ _ < <(memory "$app_pid")

printf '\n%-28s %12s %10s %10s\n' "$connections conn., best of $rounds x $duration" "requests/s" "p50" "p99"
printf '%-28s %12s %10s %10s\n' "app    GET /state" "$app_state_rps" "$app_state_p50" "$app_state_p99"
printf '%-28s %12s %10s %10s\n' "bare   GET /state" "$bare_state_rps" "$bare_state_p50" "$bare_state_p99"
printf '%-28s %12s %10s %10s\n' "app    POST /search (relay)" "$app_search_rps" "$app_search_p50" "$app_search_p99"
printf '%-28s %12s %10s %10s\n' "bare   POST /search" "$bare_search_rps" "$bare_search_p50" "$bare_search_p99"
[ "$app_state_bad" = 0 ] && [ "$app_search_bad" = 0 ] || echo "non-2xx replies: state $app_state_bad, search $app_search_bad"

awk -v app="$app_state_rps" -v bare="$bare_state_rps" 'BEGIN {
  ratio = app / bare
  printf "\nGET /state: app/bare throughput = %.3f (goal >= 0.800, i.e. dispatch costs at most 20%%) %s\n",
         ratio, (ratio >= 0.8 ? "OK" : "MISSED")
}'
awk -v rss="$idle_rss" -v pss="$idle_pss" -v own="$idle_own" -v loaded="$loaded_rss" \
    -v brss="$bare_rss" -v bpss="$bare_pss" -v bown="$bare_own" 'BEGIN {
  printf "\nidle memory (MB)        RSS    PSS    dirty\n"
  printf "derevu app          %7.1f %6.1f %8.1f   RSS goal < 10 MB: %s; RSS after the runs %.1f\n",
         rss / 1024, pss / 1024, own / 1024, (rss < 10240 ? "OK" : "MISSED"), loaded / 1024
  printf "bare server         %7.1f %6.1f %8.1f   (same libraries mapped, backend client never started)\n",
         brss / 1024, bpss / 1024, bown / 1024
}'

curl -s -o /dev/null -X POST "http://127.0.0.1:$app_port/shutdown" || true
