"""First-pass bound of the solve path's search parameters against the LP bound.

For each instance it solves the LP relaxation with HiGHS (highspy) and then runs one
search per parameter variant on one worker, stopping it as soon as the first pass has
published its bound; it prints the bound, its gap below the LP bound in percent and the
seconds the first pass took. The variants are named in VARIANTS; "published" is the
search of ``run``, "solve" the solve path's defaults.

    python benchmarks/first_bound.py scp/scpnrg1.txt scp/scp61.txt
    python benchmarks/first_bound.py --all --variants published,solve

Times depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import csv
import sys
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

from cft import _bindings as b
from cft import _engine as e

DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"


def _variant(**fields: float | bool) -> Callable[[], e.SearchParams]:
    def make() -> e.SearchParams:
        p = e.SearchParams.published()
        for name, value in fields.items():
            setattr(p, name, value)
        return p

    return make


VARIANTS: dict[str, Callable[[], e.SearchParams]] = {
    "published": e.SearchParams.published,
    "solve": e.SearchParams,
    "iters30": _variant(first_iters_per_row=30),
    "stalled": _variant(halve_only_when_stalled=True),
    "stalled_iters30": _variant(halve_only_when_stalled=True, first_iters_per_row=30),
    "stalled_grow5": _variant(halve_only_when_stalled=True, step_grow_spread=0.005),
    "stalled_grow10": _variant(halve_only_when_stalled=True, step_grow_spread=0.01),
    "stalled_exit600": _variant(
        halve_only_when_stalled=True, first_iters_per_row=50, exit_check_period=600
    ),
    "stalled_check40": _variant(halve_only_when_stalled=True, step_check_period=40),
    "check80": _variant(halve_only_when_stalled=True, step_check_period=80),
    "check40_grow10": _variant(
        halve_only_when_stalled=True, step_check_period=40, step_grow_spread=0.01
    ),
    "check40_exit600": _variant(
        halve_only_when_stalled=True,
        step_check_period=40,
        first_iters_per_row=50,
        exit_check_period=600,
    ),
    "check80_exit600": _variant(
        halve_only_when_stalled=True,
        step_check_period=80,
        first_iters_per_row=50,
        exit_check_period=600,
    ),
    "check160_exit1200": _variant(
        halve_only_when_stalled=True,
        step_check_period=160,
        first_iters_per_row=100,
        exit_check_period=1200,
    ),
    "spread3": _variant(step_halve_spread=0.03),
    "spread3_iters30": _variant(step_halve_spread=0.03, first_iters_per_row=30),
}


def read(relative: str, parser: str) -> b.Instance:
    env = b.Environment()
    env.verbose = 0
    env.inst_path = str(DATA / relative)
    env.parser = parser
    return b.parse_inst_and_initsol(env).inst


def lp_bound(inst: b.Instance) -> float:
    """Returns the optimum of the LP relaxation (columns in [0, 1])."""
    import highspy

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("threads", 1)
    ncols, nrows = len(inst.cols), len(inst.rows)
    lp = highspy.HighsLp()
    lp.num_col_ = ncols
    lp.num_row_ = nrows
    lp.col_cost_ = np.asarray(inst.costs, dtype=np.float64)
    lp.col_lower_ = np.zeros(ncols)
    lp.col_upper_ = np.ones(ncols)
    lp.row_lower_ = np.ones(nrows)
    lp.row_upper_ = np.full(nrows, highspy.kHighsInf)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = np.asarray(inst.cols.begs, dtype=np.int32)
    lp.a_matrix_.index_ = np.asarray(inst.cols.idxs, dtype=np.int32)
    lp.a_matrix_.value_ = np.ones(len(inst.cols.idxs))
    h.passModel(lp)
    h.run()
    return float(h.getInfo().objective_function_value)


def first_pass(inst: b.Instance, params: e.SearchParams) -> tuple[float, float]:
    """Returns the first-pass bound of one run and the seconds until it was published."""
    env = b.Environment()
    env.verbose = 0
    seen: list[float] = []

    def watch(p: e.Progress) -> None:
        if p.bound > 0 and not seen:
            seen.append(p.elapsed)
            e.request_stop()

    rep = e.solve(
        inst, b.Solution(), env, threads=1, runs=1, params=params, exact_first_run=False,
        progress=watch, tick=0.005, handle_sigint=False,
    )  # fmt: skip
    return rep.first_pass_bound, seen[0] if seen else rep.time


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help="files relative to the shared data folder")
    parser.add_argument("--all", action="store_true", help="every file of bks.csv")
    parser.add_argument("--variants", default="published,solve", help="comma-separated names")
    args = parser.parse_args(argv)
    with (DATA / "bks.csv").open() as f:
        listed = {row["file"]: row for row in csv.DictReader(f)}
    files = list(listed) if args.all else args.files
    names = args.variants.split(",")
    print("instance".ljust(22) + "LP".rjust(10) + "".join(n.rjust(22) for n in names))
    for rel in files:
        inst = read(rel, listed[rel]["format"])
        t0 = time.monotonic()
        lp = lp_bound(inst)
        lp_time = time.monotonic() - t0
        cells = []
        for name in names:
            bound, seconds = first_pass(inst, VARIANTS[name]())
            gap = (lp - bound) / lp * 100 if lp > 0 else 0.0
            cells.append(f"{bound:9.2f} {gap:5.2f}% {seconds:5.2f}s")
        print(f"{rel:22}{lp:10.2f}" + "".join(c.rjust(22) for c in cells), f"(LP {lp_time:.1f}s)")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
