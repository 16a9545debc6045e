"""What a solve returns: :class:`Result`, made from the portfolio's report and, with a
proof, from the MIP solver's outcome.
"""

from __future__ import annotations

import math
import time
from collections.abc import Sequence
from dataclasses import dataclass, replace

import numpy as np

from ..engine import (
    AnyInstance,
    Report,
)
from . import prove as proof_worker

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
    as a fraction (0 when the cost is 0). ``status`` says why the search ended:
    "optimal" (proven; ``proved_by`` says how, one of ``PROVED_BY``: "bound" when the
    bound reaches the cost, with whole-number costs once rounded up, "mip" when the MIP
    solver proved its optimum equal to the cost), "time limit", "interrupted" (Ctrl-C)
    or "search finished" (every worker ended its runs by the search's own rules, and no
    proof was sought or found). ``time`` counts from the call, reading or
    converting the input included (``read_time`` of it); ``best_time`` is when the best
    cover was found, on the same clock. ``interrupted`` is ``status == "interrupted"``.
    ``lost_workers`` counts the workers of :func:`cft.solve_on_ray` that died during the
    solve (their process killed, their node lost); the status is then "worker lost"
    unless the bound proves the cover optimal. It is 0 for :func:`solve`.
    """

    columns: tuple[int, ...]
    cost: float
    lower_bound: float
    gap: float
    time: float
    interrupted: bool = False
    status: str = "search finished"
    runs: int = 1
    threads: int = 1
    seed: int = 0
    best_time: float = 0.0
    read_time: float = 0.0
    lost_workers: int = 0
    proved_by: str = ""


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
    return Result(
        columns=columns,
        cost=cost,
        lower_bound=lb,
        gap=gap_fraction(cost, lb),
        time=rep.time,
        interrupted=rep.status == "interrupted",
        status=rep.status,
        runs=rep.runs,
        threads=rep.threads,
        seed=rep.seed,
        best_time=rep.best_time,
        read_time=read_time,
    )


def proved_result(
    handoff: proof_worker.Handoff, inst: AnyInstance, read_time: float, start: float, threads: int
) -> Result:
    """Joins the portfolio's report and the proof worker's outcome into one Result: the
    cheaper cover (the search's at equal cost), the best valid bound, and the status
    with what proved it."""
    result = make_result(handoff.report, inst, read_time)
    result = replace(result, threads=threads)
    proof = handoff.proof
    out = proof.outcome if proof is not None else proof_worker.Outcome()
    columns, cost, best_time = result.columns, result.cost, result.best_time
    if out.columns:
        mip_cost = float32_sum(inst.costs, out.columns)
        if mip_cost < cost:
            columns, cost, best_time = out.columns, mip_cost, out.cover_time - start
    bound = max(result.lower_bound, proof.bound() if proof is not None else 0.0)
    # The rule of the search's own proof: a bound within a relative 1e-9 of a whole
    # number counts as that number for whole-number costs.
    slack = 1e-9 * max(1.0, abs(cost)) if math.isfinite(cost) else 0.0
    if proof_worker.integral_costs(np.asarray(inst.costs, dtype=np.float64)) and bound > 0.0:
        bound = max(bound, float(math.ceil(bound - slack)))
    status, proved_by = result.status, ""
    if status == "optimal":
        proved_by = "bound"
    elif out.proved and math.isclose(cost, out.cost, rel_tol=1e-6, abs_tol=proof_worker.ABS_GAP):
        status, proved_by = "optimal", "mip"
    elif math.isfinite(cost) and bound >= cost - slack:
        status, proved_by = "optimal", "bound"
    elif handoff.interrupted or (status == "interrupted" and not handoff.stopped_for):
        status = "interrupted"
    elif proof is not None and time.monotonic() >= proof.deadline:
        status = "time limit"
    elif status == "interrupted":  # stopped for the MIP solver, which ended unproven
        status = "search finished"
    if status == "optimal":
        bound = max(bound, cost) if proved_by == "mip" else bound
    bound = min(bound, cost) if math.isfinite(cost) else bound
    return replace(
        result,
        columns=columns,
        cost=cost,
        lower_bound=bound,
        gap=gap_fraction(cost, bound),
        best_time=best_time,
        status=status,
        interrupted=status == "interrupted",
        proved_by=proved_by,
        time=time.monotonic() - start,
    )
