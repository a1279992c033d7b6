#!/usr/bin/env bash
# Soak: `derevu app --no-tab` under a steady mix of good and bad requests, then `derevu serve`
# under 16 connections, each for DURATION after a warm-up; then `derevu update` against a mirror
# that stalls half-way through a volume for STALL seconds (longer than the download's 30 s stall
# limit) and then carries on. Reports every answer whose status is not the one expected for its
# request, wrk's socket errors, the resident memory after the warm-up and at the end, and how the
# update came through the stall. A benchmark, not a test: it prints figures and says whether the
# targets were met.
#
#   bench/soak.sh [BUILD_DIR]                  (default: build; a Release build)
#   DURATION=60s WARMUP=10s APP_PORT=18893 SERVE_PORT=18775 MIRROR_PORT=18776 STALL=35 bench/soak.sh build-release
#
# The app's mix, one request after another on each of 4 connections: GET /state (200); POST /search
# relayed to the `serve` below (200); POST /console with a message (200); POST /console with a body
# that is not JSON (400); POST /search with JSON nested 100,000 deep (400); POST /search with a 2 MiB
# body (413). `serve` answers POST / searches over the sample catalogue (200).
#
# Targets: no unexpected answer, no socket error, and each server's resident memory at the end
# within 10% of what it was after the warm-up; the update succeeds, says the stall
# ("stalled, retrying 2/5") and asks only for the rest of the stalled volume.
set -euo pipefail

build=${1:-build}
derevu=$build/derevu
duration=${DURATION:-60s}
warmup=${WARMUP:-10s}
app_port=${APP_PORT:-18893}
serve_port=${SERVE_PORT:-18775}
mirror_port=${MIRROR_PORT:-18776}
stall=${STALL:-35}

[ -x "$derevu" ] || { echo "missing $derevu (build the derevu target)" >&2; exit 1; }
for tool in wrk curl zip python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_up() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "nothing answers at $1" >&2
  exit 1
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# The sample catalogue: an empty data folder, so that nothing imported is found.
mkdir -p "$work/data"
XDG_DATA_HOME="$work/data" "$derevu" serve --port "$serve_port" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
pids+=($serve_pid)
wait_up "http://127.0.0.1:$serve_port/health"
"$derevu" app --no-tab --port "$app_port" --api "http://127.0.0.1:$serve_port" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=($app_pid)
wait_up "http://127.0.0.1:$app_port/state"

# One connection per wrk thread, so that each answer belongs to the request its thread sent last.
cat >"$work/app.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end

local words = {"10k 0603", "LM317", "100nF", "usb c", "stm32", "C25804", "esp32", "1uF 0402"}
local kinds, expected, bodies = {}, {}, {}
local function kind(name, method, path, body, statuses)
  table.insert(kinds, name)
  expected[name] = statuses
  bodies[name] = {method = method, path = path, body = body}
end

function init(args)
  kind("state", "GET", "/state", nil, {[200] = true})
  kind("search", "POST", "/search", nil, {[200] = true})
  kind("console", "POST", "/console", '{"level":"log","args":["soak",1,{"a":[1,2]}]}', {[200] = true})
  kind("not json", "POST", "/console", '{"level": log', {[400] = true})
  kind("deep", "POST", "/search", string.rep("[", 100000) .. string.rep("]", 100000), {[400] = true})
  kind("oversized", "POST", "/search", '{"keyword":"' .. string.rep("x", 2 * 1024 * 1024) .. '"}', {[413] = true})
  n, last, unexpected, report = 0, nil, 0, ""
  seen = {}
end

function request()
  n = n + 1
  last = kinds[(n % #kinds) + 1]
  local r = bodies[last]
  local body = r.body
  if last == "search" then body = '{"keyword":"' .. words[(n % #words) + 1] .. '","limit":20}' end
  local headers = {["Content-Type"] = "application/json"}
  return wrk.format(r.method, r.path, headers, body)
end

function response(status, headers, body)
  if not expected[last][status] then
    unexpected = unexpected + 1
    local key = last .. " -> " .. status
    if not seen[key] then
      seen[key] = true
      report = report .. key .. "; "
    end
  end
end

function done(summary, latency, requests)
  local total, text = 0, ""
  for _, t in ipairs(threads) do
    total = total + t:get("unexpected")
    text = text .. t:get("report")
  end
  io.write(string.format("unexpected answers: %d %s\n", total, text))
end
LUA

cat >"$work/serve.lua" <<'LUA'
local words = {"10k 0603", "LM317", "100nF", "usb c", "stm32", "resistor", "esp32", "1uF 0402"}
local n = 0
function request()
  n = n + 1
  local body = '{"action":"search","keyword":"' .. words[(n % #words) + 1] .. '","limit":20,"inStockOnly":false}'
  return wrk.format("POST", "/", {["Content-Type"] = "application/json"}, body)
end
LUA

# Runs wrk; prints "requests/s non-2xx socket-errors unexpected" (unexpected only for the app mix).
run_wrk() {
  local out=$1
  shift
  wrk "$@" >"$out"
  awk '
    /^Requests\/sec:/ {rps = $2}
    /Non-2xx/ {bad = $NF}
    /Socket errors:/ {gsub(/,/, ""); errors = $4 + $6 + $8 + $10}
    /^unexpected answers:/ {unexpected = $3}
    END {printf "%s %s %s %s\n", rps, (bad == "" ? 0 : bad), (errors == "" ? 0 : errors), (unexpected == "" ? "-" : unexpected)}' "$out"
}

echo "app: warm-up $warmup, then $duration of the mix on 4 connections"
run_wrk "$work/app-warm.txt" -t4 -c4 -d"$warmup" -s "$work/app.lua" "http://127.0.0.1:$app_port" >/dev/null
app_start=$(rss_kb "$app_pid")
read -r app_rps app_non2xx app_errors app_unexpected < <(run_wrk "$work/app.txt" -t4 -c4 -d"$duration" --timeout 10s \
  -s "$work/app.lua" "http://127.0.0.1:$app_port")
app_end=$(rss_kb "$app_pid")

echo "serve: warm-up $warmup, then $duration of searches on 16 connections"
run_wrk "$work/serve-warm.txt" -t2 -c16 -d"$warmup" -s "$work/serve.lua" "http://127.0.0.1:$serve_port" >/dev/null
serve_start=$(rss_kb "$serve_pid")
read -r serve_rps serve_non2xx serve_errors _ < <(run_wrk "$work/serve.txt" -t2 -c16 -d"$duration" --timeout 10s \
  -s "$work/serve.lua" "http://127.0.0.1:$serve_port")
serve_end=$(rss_kb "$serve_pid")

# The update through a stall: the sample parts list, stored and split into 64 kB volumes, served
# by a mirror that stalls in the middle of the first volume.
echo "update: through a mirror that stalls ${stall} s half-way through cache.z01"
mkdir -p "$work/published" "$work/update"
cp "$(dirname "$0")/../src/catalogue/sample_catalogue.csv" "$work/published/parts.csv"
(cd "$work/published" && zip -q -0 -s 64k cache.zip parts.csv && rm parts.csv)
python3 "$(dirname "$0")/stalling_mirror.py" "$work/published" "$mirror_port" cache.z01 "$stall" "$work/mirror.log" &
pids+=($!)
wait_up "http://127.0.0.1:$mirror_port/data/cache.zip"
update_start=$(date +%s.%N)
update_status=0
XDG_CACHE_HOME="$work/update/cache" "$derevu" update --from "http://127.0.0.1:$mirror_port/data/" \
  --catalogue "$work/update/catalogue.db" >"$work/update.out" 2>"$work/update.err" || update_status=$?
update_seconds=$(awk -v a="$update_start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
stall_said=$(grep -c 'cache.z01 (1/2): stalled, retrying 2/5' "$work/update.err" || true)
z01_gets=$(grep '^GET cache.z01' "$work/mirror.log" | sed 's/^GET cache.z01 *//; s/^$/whole/' | paste -sd, -)

kill -0 "$app_pid" 2>/dev/null || { echo "the app died:" >&2; cat "$work/app.err" >&2; exit 1; }
kill -0 "$serve_pid" 2>/dev/null || { echo "serve died:" >&2; cat "$work/serve.err" >&2; exit 1; }

printf '\n%-7s %12s %11s %14s %14s %12s %12s %9s\n' "" "requests/s" "unexpected" "socket errors" "non-2xx" \
  "RSS start kB" "RSS end kB" "end/start"
printf '%-7s %12s %11s %14s %14s %12s %12s %9s\n' app "$app_rps" "$app_unexpected" "$app_errors" \
  "$app_non2xx (mix)" "$app_start" "$app_end" "$(awk -v a="$app_end" -v b="$app_start" 'BEGIN {printf "%.3f", a / b}')"
printf '%-7s %12s %11s %14s %14s %12s %12s %9s\n' serve "$serve_rps" "$serve_non2xx" "$serve_errors" "$serve_non2xx" \
  "$serve_start" "$serve_end" "$(awk -v a="$serve_end" -v b="$serve_start" 'BEGIN {printf "%.3f", a / b}')"
grep -h '^unexpected answers:' "$work/app.txt" || true
printf '\nupdate: exit %s in %s s; the stall said %s time(s); GETs of cache.z01: %s\n' "$update_status" \
  "$update_seconds" "$stall_said" "$z01_gets"
[ "$update_status" = 0 ] || sed 's/^/  /' "$work/update.err"

ok=1
[ "$app_unexpected" = 0 ] && [ "$app_errors" = 0 ] && [ "$serve_non2xx" = 0 ] && [ "$serve_errors" = 0 ] || ok=0
awk -v a="$app_end" -v b="$app_start" -v c="$serve_end" -v d="$serve_start" \
  'BEGIN {exit !(a <= b * 1.1 && c <= d * 1.1)}' || ok=0
[ "$update_status" = 0 ] && [ "$stall_said" -ge 1 ] && [[ "$z01_gets" =~ ^whole,bytes=[0-9]+-$ ]] || ok=0
if [ "$ok" = 1 ]; then
  echo "targets met: no unexpected answer, no socket error, RSS at the end within 10% of the start; the update came" \
    "through the stall, said so, and asked only for the rest"
else
  echo "targets MISSED"
fi
