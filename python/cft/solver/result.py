"""What a solve returns: :class:`Result`, made from the portfolio's report."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from ..engine import (
    AnyInstance,
    Report,
    TracePoint,
)
from ..status import Status

# What proved a cover optimal: the bound (the Lagrangian bound, or the MIP solver's dual
# bound, rounded up for whole-number costs, reached the cost) or the MIP solver (it reported
# the model optimal and its optimum is the cost of the cover returned).
PROVED_BY = ("bound", "mip")


@dataclass(frozen=True)
class Result:
    """A solution found by :func:`solve`.

    ``columns`` are sorted. ``lower_bound`` is the best valid bound known: the best
    Lagrangian bound of all runs (the first pass of each) or the MIP solver's dual bound,
    at least 0 and never above the optimum. ``gap`` is ``(cost - lower_bound) / cost``
    as a fraction (0 when the cost is 0). ``status`` says why the search ended, a
    :class:`cft.Status` that is its text and compares equal to it:
    "optimal" (proven; ``proved_by`` says how, one of ``PROVED_BY``: "bound" when the
    bound reaches the cost, with whole-number costs once rounded up, "mip" when the MIP
    solver proved its optimum equal to the cost), "time limit", "interrupted" (Ctrl-C,
    a :class:`SolveControl`'s stop or a callback that raised), "target reached" (a cover
    cost at most the ``target`` of :func:`solve`), "gap reached" (the gap fell to the
    ``gap`` of :func:`solve`) or "search finished" (every worker ended its runs by the
    search's own rules, and no proof was sought or found). ``time`` counts from the call, reading or
    converting the input included (``read_time`` of it); ``best_time`` is when the best
    cover was found, on the same clock. ``interrupted`` is ``status == "interrupted"``.
    ``lost_workers`` counts the workers of :func:`cft.solve_on_ray` that died during the
    solve (their process killed, their node lost); the status is then "worker lost"
    unless the bound proves the cover optimal. It is 0 for :func:`solve`. ``mip_error``
    says why the MIP solver of the proof could not run or failed ("" when it did not).

    ``trace`` is the solve's history, a :class:`TracePoint` (time, best cost, bound, and
    which worker's search improved which) at every better cover and every better bound,
    oldest first, the starting cover's first. It holds at most 4096 points: when full,
    every other bound point between the first and the last is dropped (every other point
    once covers fill most of it), so a long solve keeps a sample of its whole time and
    every better cover of all but the longest. Empty for a solve on Ray.
    """

    columns: tuple[int, ...]
    cost: float
    lower_bound: float
    gap: float
    time: float
    interrupted: bool = False
    status: Status = Status.FINISHED
    runs: int = 1
    threads: int = 1
    seed: int = 0
    best_time: float = 0.0
    read_time: float = 0.0
    lost_workers: int = 0
    proved_by: str = ""
    mip_error: str = ""
    trace: tuple[TracePoint, ...] = ()


class Interrupted(KeyboardInterrupt):
    """Ctrl-C stopped :func:`solve`; ``result`` holds the best solution found so far."""

    def __init__(self, result: Result) -> None:
        super().__init__(f"interrupted; best cost so far {result.cost:g}")
        self.result = result


def gap_fraction(cost: float, lower_bound: float) -> float:
    """Returns ``(cost - lower_bound) / cost``, at least 0 (0 for a cost of 0, inf
    without a cover), as MIP solvers state their gap."""
    if cost == 0.0:
        return 0.0
    if not math.isfinite(cost) or not math.isfinite(lower_bound):
        return math.inf
    return max(0.0, (cost - lower_bound) / cost)


def proves_optimal(cost: float, bound: float, integral: bool) -> bool:
    """The portfolio's rule: a bound proves a cover optimal when it reaches the cost within
    a relative 1e-9, or for whole-number costs when its ceiling (less that slack) does."""
    if not (math.isfinite(cost) and math.isfinite(bound)):
        return False
    slack = 1e-9 * max(1.0, abs(cost))
    if integral:
        return math.ceil(bound - slack) >= cost
    return bound >= cost - slack


# The largest single-precision value: a cover's single-precision cost at or above it is
# no cost (its sum overflowed).
LARGEST_COST = float(np.finfo(np.float32).max)


def float32_sum(costs: Sequence[float], cols: Sequence[int]) -> float:
    # The solver sums a cover's costs in single precision, column after column.
    total = np.float32(0.0)
    arr = np.asarray(costs, dtype=np.float32)
    with np.errstate(over="ignore"):
        for j in cols:
            total = np.float32(total + arr[j])
    return float(total)


def make_result(rep: Report, inst: AnyInstance, read_time: float) -> Result:
    """Turns the portfolio's report into a Result without sentinel values: no rows are
    covered by no columns at cost 0, a search stopped before any cover has cost inf,
    and a cover whose single-precision sum overflows gets its sum in double precision.
    """
    columns = tuple(sorted(rep.columns))
    cost = float(rep.cost)
    if not columns:
        cost = 0.0 if len(inst.rows) == 0 else math.inf
    elif not math.isfinite(cost) or cost >= LARGEST_COST:
        # The sum overflowed, or is the largest float that stands for an overflowing
        # starting cover (see inputs.initial_solution): stated in double precision.
        costs = inst.costs
        cost = math.fsum(costs[j] for j in columns)
    lb = max(0.0, float(rep.bound))  # costs are not negative, so 0 is always a bound
    if rep.status is Status.OPTIMAL:
        # The bound, rounded up for whole-number costs, reaches the cost: the optimum is
        # then a bound too.
        lb = cost
    return Result(
        columns=columns,
        cost=cost,
        lower_bound=lb,
        gap=gap_fraction(cost, lb),
        time=rep.time,
        interrupted=rep.status is Status.INTERRUPTED,
        status=rep.status,
        runs=rep.runs,
        threads=rep.threads,
        seed=rep.seed,
        best_time=rep.best_time,
        read_time=read_time,
        proved_by=rep.proved_by,
        mip_error=rep.mip_error,
        trace=rep.trace,
    )
