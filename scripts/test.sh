#!/usr/bin/env bash
# Builds and runs every test suite: the C++ unit tests (CTest) and the Python
# tests (pytest) against the installed package. Expects the tools that .ci/run
# installs; set PYTHON to choose the interpreter (default: python3).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-2}

step() { echo; echo "==> $*"; }

step "clang-format"
clang-format --dry-run --Werror $(git ls-files 'cft/*.hpp' 'cft/*.cpp' 'bindings/*.cpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp' 'benchmarks/*.cpp')

step "C++ unit tests (warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCFT_BUILD_TESTS=ON -DCFT_WERROR=ON -DPython_EXECUTABLE="$(command -v "$PYTHON")"
cmake --build build/ci -j "$JOBS"
ctest --test-dir build/ci --output-on-failure -j "$JOBS"

step "Python package and tests"
"$PYTHON" -m pip install --no-build-isolation -q . \
  --config-settings=cmake.define.CFT_WERROR=ON
"$PYTHON" -m pytest -q

step "Python lint, types and stubs"
"$PYTHON" -m ruff check python tests/python benchmarks
"$PYTHON" -m ruff format --check python tests/python benchmarks
"$PYTHON" -m mypy
"$PYTHON" -m mypy.stubtest cft._bindings cft._signals --allowlist python/stubtest-allowlist.txt
