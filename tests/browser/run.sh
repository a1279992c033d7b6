#!/usr/bin/env bash
# Runs the page's browser tests in Debian's Chromium. DEREVU_BIN names the derevu binary and
# DEREVU_BUILD_DIR the folder for screenshots (both relative to the repository root unless absolute).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
if [ ! -d node_modules ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
exec node --test --test-concurrency=1 suite.test.mjs
