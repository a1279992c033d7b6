#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in their own build folder, replays every saved crash (fuzz/regressions/<target>/), then fuzzes each
# target for SECONDS from its seed corpus (fuzz/corpus/<target>/). The test command runs it for a few
# seconds a target as a smoke test.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     SECONDS per target (default 60); all targets by default
#   FUZZ_JOBS=2 scripts/fuzz.sh 600           two targets at a time
#   scripts/fuzz.sh --build-only              only build the targets (the test command runs it early)
#
# New inputs the fuzzer finds stay in BUILD/corpus/<target>/ (kept between runs, not in the
# repository); a crash is written to BUILD/artifacts/<target>/. Once its cause is fixed, copy the
# crash file into fuzz/regressions/<target>/ so that every later run replays it. Exits non-zero when
# a regression input or the fuzzing crashed. Prints executions and crashes per target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
seconds=${1:-60}
shift || true
[[ "$seconds" =~ ^[0-9]+$ ]] || { sed -n '2,14p' "$0" >&2; exit 2; }
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${FUZZ_JOBS:-1}"
all_targets=(request_body request_head backend_answer workspace terminal_text csv_dump search_words sqlite_dump
  bom_table mcp_message archive)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

compiler=""
for c in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$c" >/dev/null 2>&1; then compiler=$c; break; fi
done
[ -n "$compiler" ] || { echo "fuzz: clang++ 16 or newer is missing (scripts/install-deps.sh --test)" >&2; exit 1; }

# -O1 with line tables only, as libFuzzer's guide builds: stack traces keep their lines, and the
# build takes about a seventh less processor time than -O2 with full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DDEREVU_FUZZ=ON -DDEREVU_TESTS=OFF -DDEREVU_BENCH=OFF >/dev/null
ninja -C "$build" -j"$(nproc)" $(printf 'fuzz/fuzz_%s ' "${targets[@]}")
[ "$build_only" = 0 ] || exit 0

# Leaks count as findings; a report ends the run with a stack trace.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
declare -A bad=()
# Saved crashes first: each must now run clean.
for t in "${targets[@]}"; do
  inputs=("fuzz/regressions/$t"/*)
  [ -e "${inputs[0]}" ] || continue
  if ! TMPDIR="$scratch" "$build/fuzz/fuzz_$t" -runs=1 "${inputs[@]}" >"$scratch/$t.replay" 2>&1; then
    echo "fuzz: $t: a saved crash in fuzz/regressions/$t crashes again:" >&2
    tail -n 40 "$scratch/$t.replay" >&2
    failed=1
    bad[$t]=1
  fi
done

run_one() {
  local t=$1
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  # -timeout: an input that runs for 10 s counts as a hang; -rss_limit_mb: as a memory blow-up.
  TMPDIR="$scratch" "$build/fuzz/fuzz_$t" "$corpus" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$scratch/$t.log" 2>&1 || true
}

pending=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pending+=($!)
  if [ ${#pending[@]} -ge "$jobs" ]; then
    wait "${pending[0]}"
    pending=("${pending[@]:1}")
  fi
done
wait

printf '%-16s %14s %10s %8s\n' target executions "exec/s" crashes
total=0
for t in "${targets[@]}"; do
  log="$scratch/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  crashes=$(grep -cE '^==[0-9]+==ERROR|^SUMMARY: (Address|UndefinedBehavior|libFuzzer)|deadly signal|: runtime error:' "$log" || true)
  printf '%-16s %14s %10s %8s\n' "$t" "${runs:-?}" "${rate:-?}" "$crashes"
  total=$((total + ${runs:-0}))
  if [ "$crashes" -gt 0 ] || [ -z "$runs" ]; then
    failed=1
    bad[$t]=1
    echo "fuzz: $t crashed; its input is in $build/artifacts/$t/:" >&2
    grep -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|deadly signal|^ERROR: libFuzzer' "$log" >&2 || tail -n 30 "$log" >&2
  fi
done
echo "fuzz: $total executions in all"
failures=${#bad[@]}
echo "fuzz: $((${#targets[@]} - failures)) passed, $failures failed"
exit "$failed"
