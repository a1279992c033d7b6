#!/usr/bin/env bash
# Installs what is missing, builds once with AddressSanitizer + UndefinedBehaviorSanitizer and
# warnings as errors, and runs every test on that build: unit, end-to-end, deadline (label slow) and
# the page in a real browser (label browser). Then the Debian package, from an unoptimised build of
# the program alone: built, installed, checked and removed again (scripts/test-package.sh). Last the fuzz
# smoke: every saved crash replayed and each fuzz target fuzzed for a few seconds (scripts/fuzz.sh,
# its own clang build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Each stage says how long it took, so that a slow run shows where its time went.
mark=$SECONDS
took() {
  echo "test: $1 took $((SECONDS - mark)) s (total $SECONDS s)"
  mark=$SECONDS
}

bash scripts/install-deps.sh --test
took "installing packages"
# A formatting difference fails the run before anything is built.
bash scripts/check-format.sh

jobs=$(nproc)
build="${DEREVU_TEST_BUILD:-build-test}"
# The benchmark helpers are not tests: left out.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDEREVU_SANITIZE=ON -DDEREVU_WERROR=ON -DDEREVU_BENCH=OFF >/dev/null
ninja -C "$build" -j"$jobs"
took "the build"
# Leak checking stays off: the app ends with _Exit by design, and the browser tests kill processes.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The package's build and the fuzz targets' clang build compile at the lowest priority while
# these tests run: the tests spend about half their time waiting on sockets, children and the
# browser, and a test that wants a core still gets it.
side_log="$build/side-builds.log"
# The package is built unoptimised here: what its test checks is the package, not the code's speed.
export DEREVU_PACKAGE_BUILD_TYPE="${DEREVU_PACKAGE_BUILD_TYPE:-None}"
(nice -n 19 bash scripts/test-package.sh --build-only && nice -n 19 bash scripts/fuzz.sh --build-only) \
  >"$side_log" 2>&1 &
side=$!
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE slow || { kill "$side" 2>/dev/null; exit 1; }
took "the tests"
wait "$side" || { cat "$side_log" >&2; echo "test: the package or fuzz build failed" >&2; exit 1; }
took "waiting for the package and fuzz builds"
# Then, alone, the tests that hold the fixed local port 8774 or wait out the client's deadlines.
ctest --test-dir "$build" --output-on-failure --timeout 600 -L slow
took "the slow tests"
# The package is built without sanitizers (else it would depend on their runtimes).
bash scripts/test-package.sh
took "the package test"
# The fuzz smoke last: its build is separate, and a finding there should not hide a failing test.
FUZZ_JOBS="${FUZZ_JOBS:-$jobs}" bash scripts/fuzz.sh "${DEREVU_FUZZ_SECONDS:-5}"
took "the fuzz smoke"
