#!/usr/bin/env bash
# Time of `derevu bom` for a 200-line BOM against a remote backend, one, four and eight lines at once
# side by side: `derevu serve` on its sample catalogue on loopback, DELAY_MS added to each request
# for the distance to a hosted backend.
#
#   bench/bom.sh [BUILD_DIR]                 (default: build)
#   DELAY_MS=150 LINES=200 PORT=18775 bench/bom.sh build-release
#
# Goal: a 200-line BOM against a remote backend takes seconds, not minutes.
set -euo pipefail

build=${1:-build}
derevu=$build/derevu
helper=$build/bench/derevu_bench_bom
port=${PORT:-18775}
for tool in "$derevu" "$helper"; do
  [ -x "$tool" ] || { echo "missing $tool (build the derevu and derevu_bench_bom targets)" >&2; exit 1; }
done

"$derevu" serve --port "$port" >/dev/null &
serve=$!
trap 'kill $serve 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
"$helper" "http://127.0.0.1:$port" "${DELAY_MS:-150}" "${LINES:-200}"
