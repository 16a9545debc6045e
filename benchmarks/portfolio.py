"""The solve path's portfolio on the shared instances: restart policies, worker counts
and seeds, against the best known values.

For every instance and configuration it runs ``cft._engine.solve`` with a time limit
and prints the best cost, the best known value, the seconds until the best cover was
found (the time to the best known value when the two agree), the bound, the first-pass
bound and the runs. A configuration is ``policy:threads`` (policy one of scratch,
incumbent, alternate, local); every configuration runs once per seed.

    python benchmarks/portfolio.py scp/scpa3.txt rail/rail507 --configs alternate:2,scratch:2
    python benchmarks/portfolio.py --match scpnrg --limit 10 --seeds 0,1,2

Results depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import csv
import statistics
import sys
import time
from pathlib import Path

from cft import _bindings as b
from cft import _engine as e

DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"


def _check160() -> e.SearchParams:
    p = e.SearchParams.published()
    p.halve_only_when_stalled = True
    p.step_check_period = 160
    p.first_iters_per_row = 100
    p.exit_check_period = 1200
    return p


def _check160_first() -> e.SearchParams:
    p = _check160()
    p.published_later_phases = True
    return p


PARAMS = {
    "published": e.SearchParams.published,
    "solve": e.SearchParams,
    "check160": _check160,
    "check160_first": _check160_first,
}


def read(relative: str, parser: str) -> b.Instance:
    env = b.Environment()
    env.verbose = 0
    env.inst_path = str(DATA / relative)
    env.parser = parser
    return b.parse_inst_and_initsol(env).inst


def highs_mip(inst: b.Instance, time_limit: float, threads: int) -> tuple[float, float, float]:
    """Returns HiGHS's best cost, its bound and the seconds it ran, under `time_limit`."""
    import highspy
    import numpy as np

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("threads", threads)
    h.setOptionValue("time_limit", time_limit)
    ncols, nrows = len(inst.cols), len(inst.rows)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = ncols, nrows
    lp.col_cost_ = np.asarray(inst.costs, dtype=np.float64)
    lp.col_lower_, lp.col_upper_ = np.zeros(ncols), np.ones(ncols)
    lp.row_lower_, lp.row_upper_ = np.ones(nrows), np.full(nrows, highspy.kHighsInf)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = np.asarray(inst.cols.begs, dtype=np.int32)
    lp.a_matrix_.index_ = np.asarray(inst.cols.idxs, dtype=np.int32)
    lp.a_matrix_.value_ = np.ones(len(inst.cols.idxs))
    lp.integrality_ = [highspy.HighsVarType.kInteger] * ncols
    h.passModel(lp)
    start = time.monotonic()
    h.run()
    info = h.getInfo()
    return info.objective_function_value, info.mip_dual_bound, time.monotonic() - start


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help="files relative to the shared data folder")
    parser.add_argument("--match", default="", help="every listed file whose name contains this")
    parser.add_argument("--limit", type=float, default=10.0, help="seconds per solve")
    parser.add_argument("--configs", default="local:2", help="policy:threads, comma-separated")
    parser.add_argument("--seeds", default="0", help="comma-separated seeds")
    parser.add_argument("--params", default="solve", choices=sorted(PARAMS))
    parser.add_argument(
        "--highs", type=int, default=0, metavar="T", help="also run HiGHS on T threads"
    )
    args = parser.parse_args(argv)
    with (DATA / "bks.csv").open() as f:
        listed = {row["file"]: row for row in csv.DictReader(f)}
    files = args.files or [name for name in listed if args.match and args.match in name]
    configs = [c.split(":") for c in args.configs.split(",")]
    seeds = [int(s) for s in args.seeds.split(",")]
    print("instance             config        seed   bks    cost  t_best   bound  first  runs")
    hits: dict[str, list[float]] = {}
    for rel in files:
        inst = read(rel, listed[rel]["format"])
        bks = float(listed[rel]["best_known"])
        for policy, threads in configs:
            name = f"{policy}:{threads}"
            for seed in seeds:
                env = b.Environment()
                env.verbose = 0
                options = e.SolveOptions(
                    threads=int(threads), seed=seed, time_limit=args.limit, restarts=policy,
                    handle_sigint=False, params=PARAMS[args.params](),
                )  # fmt: skip
                rep = e.solve(inst, b.Solution(), env, options)
                hit = rep.cost <= bks
                hits.setdefault(name, []).append(rep.best_time if hit else float("inf"))
                print(
                    f"{rel:20} {name:12} {seed:5} {bks:5g} {rep.cost:7g} {rep.best_time:7.2f}"
                    f" {rep.bound:7.2f} {rep.first_pass_bound:6.1f} {rep.runs:5}"
                    + ("" if hit else "  *"),
                    flush=True,
                )
        if args.highs:
            cost, bound, seconds = highs_mip(inst, args.limit, args.highs)
            print(
                f"{rel:20} {'highs:' + str(args.highs):12} {'':5} {bks:5g} {cost:7g} "
                f"{seconds:7.2f} {bound:7.2f}",
                flush=True,
            )
    for name, times in hits.items():
        found = sum(t != float("inf") for t in times)
        print(
            f"{name}: best known value in {found} of {len(times)} solves, "
            f"median time to it {statistics.median(times):.2f}s"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
