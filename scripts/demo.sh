#!/usr/bin/env bash
# Installs what is missing, builds, starts the local catalogue backend on its bundled sample data,
# runs a search, then serves the app on http://127.0.0.1:8892/ (as a Durozo tab when the workspace
# tool is there) until ctrl-c.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEREVU_TESTS=OFF >/dev/null
ninja -C build derevu
bin="$root/build/derevu"

port="${JLCPCB_PORT:-8774}"
"$bin" serve --port "$port" &
serve_pid=$!
trap 'kill $serve_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  "$bin" health --api "http://127.0.0.1:$port" >/dev/null 2>&1 && break
  sleep 0.1
done

api="http://127.0.0.1:$port"
"$bin" search LM317 --limit 3 --api "$api"
"$bin" app --api "$api"
