"""Compares cft with the solvers people would otherwise reach for.

For each instance (default: a few of ../shared/data) it runs, under the same time
limit:
  - cft (default settings),
  - an exact MIP solver: HiGHS through scipy.optimize.milp, reporting its best
    solution and bound when the limit stops it,
  - the classic greedy heuristic (Chvatal's ratio rule), in plain Python.
and prints one row per instance and solver: value, seconds, and the best known value.

    python benchmarks/compare.py --time-limit 10 scp/scp41.txt scp/scpa1.txt rail/rail507

Results depend on the machine and the limit, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import csv
import math
import time
from pathlib import Path

import cft

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data"
DEFAULT = ["scp/scp41.txt", "scp/scpa1.txt", "scp/scpd1.txt", "rail/rail507"]


def columns_of(inst: cft.Instance) -> list[list[int]]:
    idxs, begs = inst.cols.idxs, inst.cols.begs
    return [idxs[begs[j] : begs[j + 1]] for j in range(len(begs) - 1)]


def greedy(inst: cft.Instance) -> float:
    """Chvatal's greedy: repeatedly take the column of least cost per newly covered row."""
    cols = [set(c) for c in columns_of(inst)]
    costs = inst.costs
    uncovered = set(range(len(inst.rows)))
    total = 0.0
    while uncovered:
        best = min((costs[j] / len(c & uncovered), j) for j, c in enumerate(cols) if c & uncovered)[
            1
        ]
        total += costs[best]
        uncovered -= cols[best]
    return total


def highs(inst: cft.Instance, time_limit: float) -> tuple[float, float]:
    """Returns (best value, best bound) of HiGHS's MIP solve under the time limit."""
    import numpy as np
    from scipy.optimize import Bounds, LinearConstraint, milp
    from scipy.sparse import csc_matrix

    cols = columns_of(inst)
    rows = [r for c in cols for r in c]
    js = [j for j, c in enumerate(cols) for _ in c]
    a = csc_matrix((np.ones(len(rows)), (rows, js)), shape=(len(inst.rows), len(cols)))
    res = milp(
        np.asarray(inst.costs, dtype=float),
        constraints=LinearConstraint(a, lb=1.0, ub=np.inf),
        integrality=np.ones(len(cols)),
        bounds=Bounds(0, 1),
        options={"time_limit": time_limit, "disp": False},
    )
    value = float(res.fun) if res.x is not None else math.inf
    bound = float(getattr(res, "mip_dual_bound", math.nan))
    return value, bound


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("instances", nargs="*", default=DEFAULT)
    parser.add_argument("--time-limit", type=float, default=10.0)
    args = parser.parse_args()
    bks = {}
    with (DATA / "bks.csv").open() as f:
        for row in csv.DictReader(f):
            bks[row["file"]] = row["best_known"]
    print(f"{'instance':16} {'bks':>8} {'solver':8} {'value':>10} {'bound':>10} {'seconds':>8}")
    for name in args.instances:
        inst = cft.read(DATA / name)
        t = time.perf_counter()
        res = cft.solve(inst, time_limit=args.time_limit)
        rows = [("cft", res.cost, res.lower_bound, time.perf_counter() - t)]
        t = time.perf_counter()
        value, bound = highs(inst, args.time_limit)
        rows.append(("highs", value, bound, time.perf_counter() - t))
        t = time.perf_counter()
        rows.append(("greedy", greedy(inst), math.nan, time.perf_counter() - t))
        for solver, value, bound, secs in rows:
            print(
                f"{name:16} {bks.get(name, '?'):>8} {solver:8} {value:10.1f} {bound:10.1f} "
                f"{secs:8.2f}",
                flush=True,
            )


if __name__ == "__main__":
    main()
