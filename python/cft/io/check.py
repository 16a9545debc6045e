"""The cover checker: whether a list of columns covers every row at the stated cost.

It looks only at the instance's columns and costs, never at the solver, so ``cft check``,
``cft solve --initsol`` and ``cft bench`` use it to judge what any solver returns.
A stated cost that is not a finite, non-negative number is wrong whatever the columns.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence, Sized
from dataclasses import dataclass
from typing import Protocol

import numpy as np
import numpy.typing as npt


class ColumnLists(Protocol):
    """An instance's columns: the rows of column j are idxs[begs[j]:begs[j+1]]."""

    @property
    def idxs(self) -> Sequence[int]: ...
    @property
    def begs(self) -> Sequence[int]: ...
    def __len__(self) -> int: ...


class CoverInstance(Protocol):
    """What the checker reads of an instance: its columns, its rows (counted) and its
    costs. The Instance of either row width has them."""

    @property
    def cols(self) -> ColumnLists: ...
    @property
    def rows(self) -> Sized: ...
    @property
    def costs(self) -> Sequence[float]: ...


def stated_cost_error(cost: float) -> str | None:
    """Returns why `cost` can be no cover's cost (NaN, infinite, negative), or None."""
    if math.isnan(cost) or math.isinf(cost) or cost < 0:
        return f"stated cost {cost!r} is not a finite non-negative number"
    return None


def uncovered_row(inst: CoverInstance, columns: Sequence[int]) -> int | None:
    """Returns the first row that no column of `columns` covers, or None."""
    idxs, begs = inst.cols.idxs, inst.cols.begs
    covered = [False] * len(inst.rows)
    for j in columns:
        for r in idxs[begs[j] : begs[j + 1]]:
            covered[r] = True
    return next((r for r, c in enumerate(covered) if not c), None)


def cover_error(inst: CoverInstance, columns: Sequence[int], cost: float) -> str | None:
    """Returns why `columns` at `cost` is no solution of `inst`, or None when it is one."""
    ncols = len(inst.cols)
    bad = [j for j in columns if not 0 <= j < ncols]
    if bad:
        return f"column {bad[0]} does not exist (the instance has {ncols} columns)"
    row = uncovered_row(inst, columns)
    if row is not None:
        return f"row {row} is not covered by the {len(columns)} columns"
    why = stated_cost_error(cost)
    if why is not None:
        return why
    costs = inst.costs
    total = math.fsum(costs[j] for j in columns)
    # The solver sums in single precision, so allow its rounding, never more.
    if not math.isclose(cost, total, rel_tol=1e-6 * max(1, len(columns)), abs_tol=1e-6):
        return f"stated cost {cost:g} but the columns cost {total:g}"
    return None


@dataclass(frozen=True)
class Verdict:
    """What the checker found: ``error`` is None for a valid solution."""

    error: str | None
    columns: int  # distinct columns
    cost: float  # their cost in double precision, from the costs as given
    difference: float  # |stated - cost|, within single-precision rounding when valid


def check_columns(
    nrows: int,
    begs: npt.NDArray[np.int64],
    idxs: npt.NDArray[np.int32] | npt.NDArray[np.int64],
    row_label: Callable[[int], str],
    columns: Sequence[int],
) -> str | None:
    """Returns why `columns` is no cover of the instance whose column j covers the rows
    idxs[begs[j]:begs[j+1]] (a column that does not exist, a row it leaves uncovered,
    named by `row_label`), or None when it is a cover.
    """
    ncols = len(begs) - 1
    bad = [j for j in columns if not 0 <= j < ncols]
    if bad:
        return f"column {bad[0]} does not exist (the instance has {ncols} columns)"
    cols = np.unique(np.asarray(columns, dtype=np.int64))
    covered = np.zeros(nrows, dtype=bool)
    if cols.size:
        lens = begs[cols + 1] - begs[cols]
        starts = np.repeat(begs[cols] - np.cumsum(lens) + lens, lens)
        covered[idxs[np.arange(int(lens.sum())) + starts]] = True
    missing = np.flatnonzero(~covered)
    if missing.size:
        return f"row {row_label(int(missing[0]))} is not covered by the {cols.size} columns"
    return None


def check_cost(costs: npt.NDArray[np.float64], columns: Sequence[int], stated: float) -> Verdict:
    """Judges the stated cost of the cover `columns` (each counted once) against the
    costs as given, recomputed in double precision. The solver holds each cost in single
    precision and sums in single precision, so a difference within that rounding is
    valid; NaN, infinite and negative stated costs never are.
    """
    cols = np.unique(np.asarray(columns, dtype=np.int64))
    chosen = costs[cols]
    exact = math.fsum(chosen.tolist())
    why = stated_cost_error(stated)
    if why is not None:
        return Verdict(why, cols.size, exact, math.inf)
    with np.errstate(over="ignore"):  # a cost beyond single precision is no rounding
        single = chosen.astype(np.float32).astype(np.float64)
    single = np.where(np.isfinite(single), single, chosen)
    slack = float(np.abs(single - chosen).sum()) + cols.size * 2.0**-23 * float(single.sum())
    diff = abs(stated - exact)
    if diff > slack + 1e-9 * max(1.0, abs(exact)):
        why = f"stated cost {stated!r} but the columns cost {exact!r}"
        return Verdict(why, cols.size, exact, diff)
    return Verdict(None, cols.size, exact, diff)
