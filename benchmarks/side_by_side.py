"""Compares two builds of the library on whole runs, side by side in one session.

Each build is a ``run_driver`` (benchmarks/run_driver): this one from a Release build with
-DCFT_BUILD_BENCHMARKS=ON, or any checkout's, older ones included, through the driver's own
project:

    cmake -S benchmarks/run_driver -B build/drv-base -G Ninja -DCMAKE_BUILD_TYPE=Release \\
          -DCFT_SOURCE_DIR=/path/to/baseline/checkout -DPython_EXECUTABLE=$(which python)
    cmake --build build/drv-base

The two drivers run alternately (base, new, base, new, ...) on each instance, so that a
machine shared with other work slows both alike; the report gives each build's median
seconds and the median of the per-pair ratios base/new, and checks that both builds found
the same cost, bound and columns. ``--first-pass`` times only the first refinement pass
(read from the progress line that ends it) for instances whose whole run takes too long.

    python benchmarks/side_by_side.py build/drv-base/run_driver build/bench/run_driver \\
        rail/rail507:RAIL scp/scpd1.txt:SCP --runs 3

Instances are paths relative to ../shared/data (or absolute), each with its reader after a
colon and optional settings after further colons (``rail/rail507:RAIL:heur_iters=10``).
Timings depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import re
import statistics
import subprocess
import time
from pathlib import Path

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data"
FIRST_PASS_END = re.compile(r"^REFN>\s+0: Fixed cost .*time ([0-9.]+)s$")
FIRST_PASS_RESULT = re.compile(r"^REFN>\s+0: Best solution .*$")


def whole_run(driver: str, args: list[str]) -> tuple[float, str, str]:
    """Returns (seconds of run, result fields that must match, memory fields)."""
    out = subprocess.run([driver, *args], capture_output=True, text=True, check=True).stdout
    fields = out.split()
    values = dict(zip(fields[::2], fields[1::2], strict=False))
    result = " ".join(f"{k} {values[k]}" for k in ("cost", "lb", "cols", "digest"))
    memory = " ".join(
        f"{k} {values[k]}" for k in ("load_bytes_per_nnz", "run_bytes_per_nnz", "nnz")
    )
    return float(values["seconds"]), result, memory


def first_pass(driver: str, args: list[str]) -> tuple[float, str, str]:
    """Runs with progress lines and stops the driver once the first pass has ended."""
    with subprocess.Popen([driver, *args, "verbose=2"], stdout=subprocess.PIPE, text=True) as proc:
        assert proc.stdout is not None
        result = ""
        try:
            for line in proc.stdout:
                line = line.rstrip("\n")
                if FIRST_PASS_RESULT.match(line):
                    result = line
                found = FIRST_PASS_END.match(line)
                if found:
                    return float(found.group(1)), result, ""
        finally:
            proc.kill()
    msg = f"{driver} ended before its first pass did"
    raise RuntimeError(msg)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base", help="the baseline build's run_driver")
    parser.add_argument("new", help="the new build's run_driver")
    parser.add_argument("instances", nargs="+", help="path:READER[:name=value...]")
    parser.add_argument("--runs", type=int, default=3, help="pairs of runs per instance")
    parser.add_argument("--first-pass", action="store_true", help="time the first pass only")
    opts = parser.parse_args()
    measure = first_pass if opts.first_pass else whole_run

    print(f"{'instance':28} {'base s':>9} {'new s':>9} {'base/new':>9}  result")
    for spec in opts.instances:
        path, reader, *settings = spec.split(":")
        file = Path(path) if Path(path).is_absolute() else DATA / path
        if not file.is_file():
            print(f"{spec:28} skipped: no file {file}")
            continue
        args = [str(file), reader, *settings]
        base_s: list[float] = []
        new_s: list[float] = []
        ratios: list[float] = []
        results: set[str] = set()
        memory = {}
        for _ in range(opts.runs):
            b, rb, mb = measure(opts.base, args)
            n, rn, mn = measure(opts.new, args)
            base_s.append(b)
            new_s.append(n)
            ratios.append(b / n)
            results |= {rb, rn}
            memory = {"base": mb, "new": mn}
        same = "same" if len(results) == 1 else "DIFFERENT: " + " | ".join(sorted(results))
        print(
            f"{spec:28} {statistics.median(base_s):9.3f} {statistics.median(new_s):9.3f} "
            f"{statistics.median(ratios):9.2f}  {same}"
        )
        if memory.get("base"):
            print(f"{'':28} memory base: {memory['base']}; new: {memory['new']}")
    print(time.strftime("measured %Y-%m-%d %H:%M UTC", time.gmtime()))


if __name__ == "__main__":
    main()
