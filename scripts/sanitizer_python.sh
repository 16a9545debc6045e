#!/usr/bin/env bash
# Builds the Python module with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/asan-py (in the build folder of the C++ sanitizer tests, so that the library is
# compiled once for both) and runs, against it, a smoke test (import, read a file, solve)
# and the pytest files that feed the module bad or random input (array conversion, solve
# options, cft.solve's inputs included). Any sanitizer report fails; so does a hang, which
# the property run's watchdog turns into an exit with every thread's traceback.
# The interpreter is not instrumented, so the ASan runtime is preloaded; leaks are not
# checked here, since the interpreter leaves memory at exit (see tests/leak for that).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

rm -rf build/asan-py
"$PYTHON" -m pip install --no-build-isolation --no-deps -q --target build/asan-py . \
  --config-settings=build-dir=build/asan \
  --config-settings=cmake.build-type=Debug \
  --config-settings=cmake.define.CFT_BUILD_TESTS=ON \
  --config-settings=cmake.define.CFT_SANITIZE=address,undefined,float-cast-overflow \
  --config-settings=cmake.define.CFT_WERROR=ON

# The C++ runtime is preloaded too: ASan's exception interceptor needs it present when
# ASan starts, or the first exception thrown by the module aborts the process.
export LD_PRELOAD
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
# Reports go to files, since pytest captures the test's standard error and an aborted
# process never hands it back; they are printed when a step fails.
logs=$PWD/build/asan-logs
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$logs/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan
export PYTHONPATH=$PWD/build/asan-py
show_reports() { cat "$logs"/* 2>/dev/null >&2 || true; }
trap show_reports ERR

"$PYTHON" tests/sanitize/smoke.py
# The statistics say how many inputs each property tried and how its calls ended. The
# cost-scale property checks the search's answers, not memory (90 full solves: 20 s in
# the plain suite, over ten minutes here), so it runs in the plain suite alone.
"$PYTHON" -m pytest -q -p no:cacheprovider --hypothesis-show-statistics tests/python/test_core.py \
  tests/python/test_bad_input.py tests/python/test_properties.py \
  tests/python/test_boundary.py tests/python/test_boundary_fuzz.py \
  --deselect tests/python/test_properties.py::test_a_solve_does_not_depend_on_the_scale_of_the_costs
# A report that did not stop the process (none should) still fails the step.
if compgen -G "$logs/*" >/dev/null; then show_reports; exit 1; fi
