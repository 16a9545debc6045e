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

Figures depend on the machine, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import random
import time
from pathlib import Path

import cft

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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--limits", type=float, nargs="+", default=[0.0, 1.0, 2.0, 5.0, 10.0, 30.0])
    parser.add_argument("--skip-generated", action="store_true")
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
        big = generated(5070, 630090, seed=1)
        print(
            f"generated 5070 x 630090 with {len(big.cols.idxs)} entries "
            f"in {time.perf_counter() - build:.1f}s"
        )
        instances.append(("generated", big))
    for name, inst in instances:
        for limit in args.limits:
            measure(name, inst, limit)


if __name__ == "__main__":
    main()
