#!/usr/bin/env bash
# Builds and runs every test suite: the C++ unit tests (CTest), the Python tests
# (pytest) against the installed package, the same C++ tests and a Python smoke test
# under AddressSanitizer and UndefinedBehaviorSanitizer, the solve path's C++ tests under
# ThreadSanitizer, a bounded fuzzing run of every reader, and a leak check of repeated
# solves under valgrind. Expects the tools that .ci/run installs; set PYTHON to choose the
# interpreter (default: python3).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-2}
PYTHON_PATH=$(command -v "$PYTHON")

# Each step line shows the seconds spent so far, so slow steps stand out in CI logs.
step() { echo; echo "==> $* (at ${SECONDS}s)"; }

step "clang-format"
clang-format --dry-run --Werror $(git ls-files 'cft/*.hpp' 'cft/*.cpp' 'bindings/*.cpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp' 'tests/fuzz/*.cpp' 'tests/leak/*.cpp' 'benchmarks/*.cpp')

step "C++ unit tests (warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCFT_BUILD_TESTS=ON -DCFT_WERROR=ON -DPython_EXECUTABLE="$PYTHON_PATH"
cmake --build build/ci -j "$JOBS"
ctest --test-dir build/ci --output-on-failure -j "$JOBS"

step "clang-tidy over the library (.clang-tidy; compile database of the build above)"
git ls-files 'cft/*.cpp' | xargs -P "$JOBS" -n 4 clang-tidy -p build/ci --quiet

step "Python package and tests"
"$PYTHON" -m pip install --no-build-isolation -q . \
  --config-settings=cmake.define.CFT_WERROR=ON
"$PYTHON" -m pytest -q

step "Python lint, types and stubs"
"$PYTHON" -m ruff check python tests/python tests/sanitize benchmarks
"$PYTHON" -m ruff format --check python tests/python tests/sanitize benchmarks
"$PYTHON" -m mypy
"$PYTHON" -m mypy.stubtest cft._bindings cft._engine --allowlist python/stubtest-allowlist.txt

# GCC leaves float-to-integer overflow out of "undefined"; it is asked for by name.
step "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCFT_BUILD_TESTS=ON \
  -DCFT_WERROR=ON -DCFT_SANITIZE=address,undefined,float-cast-overflow -DPython_EXECUTABLE="$PYTHON_PATH"
cmake --build build/asan -j "$JOBS"
ctest --test-dir build/asan --output-on-failure -j "$JOBS"

# The solve path is where threads meet (workers, shared incumbent, stop state, control,
# progress ticks, the MIP worker and its turns): its test programs alone, on their small
# instances. Any report fails.
step "Solve tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCFT_BUILD_TESTS=ON \
  -DCFT_WERROR=ON -DCFT_SANITIZE=thread -DPython_EXECUTABLE="$PYTHON_PATH"
cmake --build build/tsan -j "$JOBS" --target solve_test mip_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/cpp/solve_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/cpp/mip_test

step "Python smoke test and input checks on a sanitizer-built module"
scripts/sanitizer_python.sh

step "Fuzzing every reader (${FUZZ_SECONDS:=60} s each)"
FUZZ_SECONDS=$FUZZ_SECONDS PYTHON="$PYTHON" JOBS="$JOBS" tests/fuzz/run_fuzzers.sh

step "Leak check: repeated solves under valgrind"
GLIBC_TUNABLES=glibc.malloc.tcache_count=0 valgrind --quiet --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1 build/ci/tests/leak/run_loop 50

step "All suites passed"
