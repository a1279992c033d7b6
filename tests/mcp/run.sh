#!/usr/bin/env bash
# Runs `derevu mcp` under MCP clients from npm: `run.sh [TEST_FILE]` (default sdk.test.mjs).
# DEREVU_BIN names the derevu binary (relative to the repository root unless absolute). The
# official TypeScript SDK, the MCP Inspector and the schema validator come from npm at the
# versions pinned in package-lock.json. The lock leaves out one package that the apps extension
# of the Inspector lists as a dependency: it holds TypeScript types only, which nothing loads at run
# time, and `npm ci` installs the tree as locked. (After `npm install` regenerates the lock, take
# that package out again: the tests do not need it.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
# Two test runs starting at once install the packages once; a lock file newer than the installed
# packages installs them again.
(
  flock 9
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
) 9>"${TMPDIR:-/tmp}/derevu-mcp-tests-npm.lock"
exec node --test --test-concurrency=1 "${1:-sdk.test.mjs}"
