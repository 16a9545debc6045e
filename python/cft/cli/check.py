"""``cft check``: a solution file verified against an instance, apart from the solver."""

from __future__ import annotations

import argparse

from ..io.check import check_columns, check_cost
from ..io.reading import read_file
from ..io.solution_file import read_solution
from .common import say


def cmd_check(args: argparse.Namespace) -> int:
    """Verifies a solution file against an instance, apart from the solver.

    The cost is recomputed in double precision from the costs as the file writes them;
    a stated cost that differs only by the solver's single-precision rounding is noted.
    """
    sol = read_solution(args.solution)
    parsed = read_file(args.instance, args.format)
    why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, sol.columns)
    verdict = check_cost(parsed.costs, sol.columns, sol.cost) if why is None else None
    if verdict is None or verdict.error is not None:
        say(f"WRONG: {why if verdict is None else verdict.error}")
        return 1
    text = f"OK: {verdict.columns} columns cover all {parsed.nrows} rows at cost {verdict.cost!r}"
    if verdict.difference > 0:
        text += (
            f"; the stated cost {sol.cost!r} differs by {verdict.difference:g} "
            "through the solver's single-precision costs"
        )
    say(text)
    return 0
