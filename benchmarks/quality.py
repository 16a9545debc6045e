"""Solution quality on the public benchmark instances, next to their best known values.

For every instance listed in ../shared/data/bks.csv (or those named on the command
line) it runs `run` with default settings and a time limit (10 s on the scp sets, 60 s
on rail507 by default) and prints one table row: best known value, value found, seconds
to the first time that value was reached, the lower bound of the first search pass, and
the total seconds.

Each instance is solved in a child process at verbosity 3 whose progress lines the
parent timestamps as they arrive (the solver flushes each line): the time to a value is
when the three-phase or refinement line showing it appeared, measured from the moment
the child built its Environment (the solver's own clock start). The solver's behaviour
is not changed.

    python benchmarks/quality.py                      # the whole table
    python benchmarks/quality.py scp/scp41.txt rail/rail507 --scp-limit 5

Results depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import csv
import json
import re
import subprocess
import sys
import time
from pathlib import Path

DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"

# The three-phase status line and final line show the best cost of the instance the
# three-phase search was given; the refinement lines show the best cost overall and the
# cost fixed for the next pass.
THREE_PHASE_BEST = re.compile(r"^3PHS> Best solution:\s+(-?[\d.]+|inf)")
REFN_BEST = re.compile(r"^REFN> +\d+: Best solution (-?[\d.]+|inf)")
REFN_FIXED = re.compile(r"^REFN> +\d+: Fixed cost (-?[\d.]+|inf)")

CHILD = r"""
import json, sys, time
import cft
env = cft.Environment()
t0 = time.monotonic()
print("START", flush=True)
path, parser, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
env.inst_path, env.parser, env.verbose, env.time_limit = path, parser, 3, limit
data = cft.parse_inst_and_initsol(env)
inst = data.inst
res = cft.run(env, inst, data.init_sol)
covered = set()
for j in res.sol.idxs:
    covered.update(inst.cols.idxs[inst.cols.begs[j] : inst.cols.begs[j + 1]])
print("RESULT " + json.dumps({
    "cost": res.sol.cost,
    "lb": res.dual.cost,
    "cover": covered == set(range(len(inst.rows))),
    "sum": sum(inst.costs[j] for j in res.sol.idxs),
    "elapsed": time.monotonic() - t0,
}), flush=True)
"""


def solve(path: Path, parser: str, limit: float) -> dict[str, float | bool]:
    """Runs one instance in a child process; returns its result and the time to best."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(path), parser, str(limit)],
        stdout=subprocess.PIPE,
        text=True,
        bufsize=1,
    )
    assert child.stdout is not None
    start = time.monotonic()
    fixed = 0.0
    best = float("inf")
    best_time = 0.0
    result: dict[str, float | bool] = {}
    for line in child.stdout:
        now = time.monotonic() - start
        if line.startswith("START"):
            start = time.monotonic()
            continue
        if line.startswith("RESULT "):
            result = json.loads(line[len("RESULT ") :])
            continue
        value = None
        if m := THREE_PHASE_BEST.match(line):
            value = float(m.group(1)) + fixed
        elif m := REFN_BEST.match(line):
            value = float(m.group(1))
        elif m := REFN_FIXED.match(line):
            fixed = float(m.group(1))
        if value is not None and value < best:
            best, best_time = value, now
    if child.wait() != 0 or not result:
        msg = f"solving {path} failed with status {child.returncode}"
        raise RuntimeError(msg)
    result["time_to_best"] = best_time
    result["seen_best"] = best
    return result


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="*", help="instances relative to the data folder")
    ap.add_argument("--data", type=Path, default=DATA, help="folder holding bks.csv")
    ap.add_argument("--scp-limit", type=float, default=10.0, help="seconds per scp instance")
    ap.add_argument("--rail-limit", type=float, default=60.0, help="seconds per rail instance")
    args = ap.parse_args()

    with (args.data / "bks.csv").open() as f:
        rows = list(csv.DictReader(f))
    if args.files:
        rows = [r for r in rows if r["file"] in args.files]

    print(
        f"{'instance':<14}{'bks':>8}{'found':>10}{'to best':>10}{'lb (pass 1)':>14}{'total':>9}  ok"
    )
    reached = 0
    for row in rows:
        limit = args.rail_limit if row["format"] == "RAIL" else args.scp_limit
        res = solve(args.data / row["file"], row["format"], limit)
        bks = float(row["best_known"])
        # The value found must be a cover whose cost is its columns' sum, and the value
        # seen in the progress lines must be the one returned.
        ok = res["cover"] and res["cost"] == res["sum"] and res["seen_best"] == res["cost"]
        reached += res["cost"] <= bks
        name = Path(row["file"]).name.removesuffix(".txt")
        print(
            f"{name:<14}{bks:>8g}{res['cost']:>10g}{res['time_to_best']:>9.2f}s"
            f"{res['lb']:>14.2f}{res['elapsed']:>8.2f}s  {'yes' if ok else 'NO'}",
            flush=True,
        )
    print(f"best known value reached on {reached} of {len(rows)} instances")
    return 0


if __name__ == "__main__":
    sys.exit(main())
