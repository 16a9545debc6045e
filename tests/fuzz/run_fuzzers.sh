#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers)
# and fuzzes each format for a bounded time, starting from the seed corpus in
# tests/fuzz/corpus/<format>/. Fails on the first crash, sanitizer report or hang; the
# input that caused it is left in build/fuzz/artifacts/.
#
#   FUZZ_SECONDS   time per format (default 60)
#   FUZZ_FORMATS   formats to fuzz (default: scp rail cvrp mps lp initsol)
#   FUZZ_WORK      where the grown corpora live (default build/fuzz/work; kept between runs)
#   PYTHON         interpreter whose site-packages holds fmt (default python3)
#   CXX_FUZZ       the clang++ to build with (default clang++-14)
set -euo pipefail
cd "$(dirname "$0")/../.."
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-2}
SECONDS_EACH=${FUZZ_SECONDS:-60}
FORMATS=${FUZZ_FORMATS:-scp rail cvrp mps lp initsol}
WORK=${FUZZ_WORK:-build/fuzz/work}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCFT_BUILD_FUZZERS=ON \
  -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
targets=()
for f in $FORMATS; do targets+=("fuzz_$f"); done
cmake --build build/fuzz -j "$JOBS" --target "${targets[@]}"

mkdir -p build/fuzz/artifacts build/fuzz/logs
# Fuzzes one format; prints its statistics, or its log's end on a failure.
fuzz_one() {
  local f=$1
  mkdir -p "$WORK/$f"
  local log="build/fuzz/logs/$f.log"
  local dict=()
  [ -f "tests/fuzz/$f.dict" ] && dict=(-dict="tests/fuzz/$f.dict")
  # New inputs go into the work folder; the seed corpus in the repository is only read.
  # -timeout flags an input that runs longer than 10 s (a hang), -rss_limit_mb one that
  # makes the process grow beyond 2 GiB.
  if ! "build/fuzz/tests/fuzz/fuzz_$f" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="build/fuzz/artifacts/$f-" "$WORK/$f" "tests/fuzz/corpus/$f" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$f failed; the input is in build/fuzz/artifacts/, the log in $log" >&2
    return 1
  fi
  echo "--> fuzz_$f for ${SECONDS_EACH}s:" \
    "$(grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" | tr '\n' ' ')"
}
export -f fuzz_one
export WORK SECONDS_EACH
# One fuzzer per job at a time: each format still gets its whole time.
# shellcheck disable=SC2086
printf '%s\n' $FORMATS | xargs -P "$JOBS" -I{} bash -c 'fuzz_one {}'
