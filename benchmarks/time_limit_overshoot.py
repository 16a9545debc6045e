"""How far a search runs past its time limit.

The search tests the limit only at fixed points (after pricing steps, subgradient
phases, heuristic iterations and refinement passes), so it always stops somewhat after
the limit; this measures by how much, on rail507 (from ../shared/data, skipped when
absent) and on a generated instance about ten times its size (rows, columns and
entries). The instance is built first and the Environment created just before `run`,
since the limit counts from the Environment's construction; the overshoot is the wall
time from there to the return of `run`, minus the limit.

    python benchmarks/time_limit_overshoot.py [--limits 0 1 2 5 10 30] [--skip-generated]

A limit of 0 shows the least a search does: it tests the limit first after its first
pricing step.

With --solve it measures the solve path instead (``cft._engine.solve`` on --threads
workers, which tests its stop flag in every subgradient iteration too): the overshoot
of each time limit, and with --stop-after the delay from a stop request (what Ctrl-C
does) to the return of the call.

    python benchmarks/time_limit_overshoot.py --solve --limits 1 5 --stop-after 0.5 3

Figures depend on the machine, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import random
import threading
import time
from pathlib import Path

import numpy as np

import cft
from cft import _engine

RAIL507 = Path(__file__).resolve().parents[1] / ".." / "shared" / "data" / "rail" / "rail507"


def generated(nrows: int, ncols: int, seed: int) -> cft.Instance:
    """Columns of 1 to 12 random rows with costs 1 or 2 (as in rail507), every row covered."""
    rng = random.Random(seed)
    inst = cft.Instance()
    for j in range(ncols):
        rows = rng.sample(range(nrows), rng.randint(1, 12))
        if j < nrows:
            rows.append(j)
        inst.add(rows, float(rng.randint(1, 2)))
    inst.prepare()
    return inst


def measure(name: str, inst: cft.Instance, limit: float) -> None:
    start = time.perf_counter()
    env = cft.Environment()
    env.verbose = 0
    env.time_limit = limit
    res = cft.run(env, inst, cft.Solution())
    wall = time.perf_counter() - start
    relative = f" ({(wall - limit) / limit:+6.1%})" if limit > 0 else " " * 10
    print(
        f"{name:>10} {len(inst.rows):>6} x {len(inst.cols):>7}  limit {limit:6.1f}s  "
        f"ran {wall:7.3f}s  overshoot {wall - limit:+7.3f}s{relative}  "
        f"cost {res.sol.cost:g}  lb {res.dual.cost:.2f}",
        flush=True,
    )


def generated_fast(nrows: int, ncols: int, seed: int) -> cft.Instance:
    """The same kind of instance as generated(), built from arrays without a Python loop."""
    rng = np.random.default_rng(seed)
    sizes = rng.integers(1, 13, size=ncols)
    sizes[:nrows] += 1
    indptr = np.zeros(ncols + 1, dtype=np.int64)
    np.cumsum(sizes, out=indptr[1:])
    indices = rng.integers(0, nrows, size=int(indptr[-1]))
    indices[indptr[1 : nrows + 1] - 1] = np.arange(nrows)  # column j < nrows covers row j
    costs = rng.integers(1, 3, size=ncols).astype(np.float64)
    return _engine.from_csc(indptr, indices, np.ones(indices.size), nrows, costs)


def measure_solve(name: str, inst: cft.Instance, limit: float, stop: float, threads: int) -> None:
    env = cft.Environment()
    env.verbose = 0
    timer = threading.Timer(stop, _engine.request_stop) if stop > 0 else None
    start = time.perf_counter()
    if timer is not None:
        timer.start()
    options = _engine.SolveOptions(threads=threads, time_limit=limit, handle_sigint=False)
    rep = _engine.solve(inst, cft.Solution(), env, options)
    wall = time.perf_counter() - start
    if timer is not None:
        timer.cancel()
    due = min(limit, stop) if stop > 0 else limit
    print(
        f"{name:>10} {len(inst.rows):>6} x {len(inst.cols):>7}  limit {limit:6.1f}s  "
        f"stop {stop:5.1f}s  ran {wall:7.3f}s  late {wall - due:+7.3f}s  {rep.status!s:12} "
        f"cost {rep.cost:g}  bound {rep.bound:.2f}  runs {rep.runs}",
        flush=True,
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--limits", type=float, nargs="+", default=[0.0, 1.0, 2.0, 5.0, 10.0, 30.0])
    parser.add_argument("--skip-generated", action="store_true")
    parser.add_argument("--solve", action="store_true", help="measure the solve path")
    parser.add_argument("--threads", type=int, default=2, help="workers with --solve")
    parser.add_argument(
        "--stop-after", type=float, nargs="*", default=[], help="seconds to a stop request"
    )
    args = parser.parse_args()

    instances: list[tuple[str, cft.Instance]] = []
    if RAIL507.is_file():
        env = cft.Environment()
        env.verbose = 0
        env.inst_path = str(RAIL507)
        instances.append(("rail507", cft.parse_inst_and_initsol(env).inst))
    else:
        print(f"rail507 not found at {RAIL507}; skipped")
    if not args.skip_generated:
        build = time.perf_counter()
        big = generated_fast(5070, 630090, seed=1) if args.solve else generated(5070, 630090, 1)
        print(
            f"generated 5070 x 630090 with {len(big.cols.idxs)} entries "
            f"in {time.perf_counter() - build:.1f}s"
        )
        instances.append(("generated", big))
    for name, inst in instances:
        if args.solve:
            for limit in args.limits:
                measure_solve(name, inst, limit, 0.0, args.threads)
            for stop in args.stop_after:
                measure_solve(name, inst, 600.0, stop, args.threads)
            continue
        for limit in args.limits:
            measure(name, inst, limit)


if __name__ == "__main__":
    main()
