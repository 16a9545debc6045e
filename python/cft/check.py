"""The cover checker: whether a list of columns covers every row at the stated cost.

It looks only at the instance's columns and costs, never at the solver, so ``cft check``
and ``cft bench`` use it to judge what any solver returns.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

from . import _bindings


def uncovered_row(inst: _bindings.Instance, columns: Sequence[int]) -> int | None:
    """Returns the first row that no column of `columns` covers, or None."""
    idxs, begs = inst.cols.idxs, inst.cols.begs
    covered = [False] * len(inst.rows)
    for j in columns:
        for r in idxs[begs[j] : begs[j + 1]]:
            covered[r] = True
    return next((r for r, c in enumerate(covered) if not c), None)


def cover_error(inst: _bindings.Instance, columns: Sequence[int], cost: float) -> str | None:
    """Returns why `columns` at `cost` is no solution of `inst`, or None when it is one."""
    ncols = len(inst.cols)
    bad = [j for j in columns if not 0 <= j < ncols]
    if bad:
        return f"column {bad[0]} does not exist (the instance has {ncols} columns)"
    row = uncovered_row(inst, columns)
    if row is not None:
        return f"row {row} is not covered by the {len(columns)} columns"
    costs = inst.costs
    total = math.fsum(costs[j] for j in columns)
    # The solver sums in single precision, so allow its rounding, never more.
    if not math.isclose(cost, total, rel_tol=1e-6 * max(1, len(columns)), abs_tol=1e-6):
        return f"stated cost {cost:g} but the columns cost {total:g}"
    return None
