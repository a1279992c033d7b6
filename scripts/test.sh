#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, end-to-end, slow (deadline), browser,
# then the unit and end-to-end tests once more under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh --test

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEREVU_WERROR=ON >/dev/null
ninja -C build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDEREVU_SANITIZE=ON -DDEREVU_WERROR=ON >/dev/null
ninja -C build-asan -j"$jobs" derevu derevu_unit_tests derevu_e2e_tests
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300 -L 'unit|e2e'
