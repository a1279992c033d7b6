#!/usr/bin/env bash
# Runs `derevu mcp` under the official MCP TypeScript SDK client: `run.sh [TEST_FILE]` (default
# sdk.test.mjs). DEREVU_BIN names the derevu binary (relative to the repository root unless
# absolute). The SDK comes from npm at the version pinned in package-lock.json.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
# Two test runs starting at once install the packages once.
(
  flock 9
  if [ ! -d node_modules ]; then
    npm ci --no-audit --no-fund
  fi
) 9>"${TMPDIR:-/tmp}/derevu-mcp-tests-npm.lock"
exec node --test --test-concurrency=1 "${1:-sdk.test.mjs}"
