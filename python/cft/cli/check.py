"""``cft check``: a solution file verified against an instance, apart from the solver."""

from __future__ import annotations

import argparse

import numpy as np

from ..io.check import check_columns, check_cost
from ..io.reading import read_file
from ..io.solution_file import read_solution
from .common import say, warn


def cmd_check(args: argparse.Namespace) -> int:
    """Verifies a solution file against an instance, apart from the solver.

    The cost is recomputed in double precision from the costs as the file writes them
    (each 1 with ``--unit-costs``); a stated cost that differs only by the solver's
    single-precision rounding is noted.
    """
    sol = read_solution(args.solution)
    parsed = read_file(args.instance, args.format)
    for note in parsed.notes:
        warn(note)
    costs = np.ones_like(parsed.costs) if args.unit_costs else parsed.costs
    why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, sol.columns)
    verdict = check_cost(costs, sol.columns, sol.cost) if why is None else None
    if verdict is None or verdict.error is not None:
        text = f"WRONG: {why if verdict is None else verdict.error}"
        if verdict is not None and not args.unit_costs and sol.cost == verdict.columns:
            text += " (a solution of a --unit-costs solve? check it with --unit-costs)"
        say(text)
        return 1
    unit = " (every cost 1)" if args.unit_costs else ""
    text = (
        f"OK: {verdict.columns} columns cover all {parsed.nrows} rows at cost "
        f"{verdict.cost!r}{unit}"
    )
    if verdict.difference > 0:
        text += (
            f"; the stated cost {sol.cost!r} differs by {verdict.difference:g} "
            "through the solver's single-precision costs"
        )
    say(text)
    return 0
