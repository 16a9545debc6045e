"""PuLP's interface to cft: ``prob.solve(cft.pulp.CFT(timeLimit=10, msg=False))``.

``CFT`` takes pure covering models: binary variables, a minimised objective whose
coefficients are non-negative, and constraints that each say "a sum of variables >= 1"
with coefficients 1 (``x + y >= 1``, ``1 <= x + y`` or ``-x - y <= -1`` alike). A
variable fixed at 0 covers nothing and stays 0. Anything else is refused with
:class:`cft.InputError` naming the first offending constraint or variable.

After a solve, each variable holds 0 or 1, ``prob.status`` is ``LpStatusOptimal`` with
``prob.sol_status`` ``LpSolutionOptimal`` when the cover is proven optimal and
``LpSolutionIntegerFeasible`` when it is not (PuLP's CBC reports a search stopped with a
solution so), ``LpStatusNotSolved`` when the time ran out before any cover, and
``prob.bestBound`` holds the lower bound. ``solver.result`` keeps :func:`cft.solve`'s
:class:`cft.Result`.
"""

from __future__ import annotations

from typing import Any

import pulp

from .io.formats import InputError
from .solver.api import solve
from .solver.result import Interrupted, Result
from .status import Status


def covering_columns(prob: Any) -> tuple[list[Any], list[tuple[list[int], float]]]:
    """Returns the variables of `prob` that may be 1 and, for each, the covering
    constraints (numbered in order) it appears in and its cost; refuses any model that
    is not a pure covering model."""
    if prob.sense != pulp.LpMinimize:
        msg = f"problem {prob.name} maximises; CFT minimises a covering cost"
        raise InputError(msg)
    free = []
    for var in prob.variables():
        if var.lowBound == 0 and var.upBound == 0:
            continue  # fixed at 0: PuLP's stand-in for an empty objective is one
        if var.cat != pulp.LpInteger or var.lowBound != 0 or var.upBound != 1:
            bounds = f"{var.cat} in [{var.lowBound}, {var.upBound}]"
            msg = f"variable {var.name} is {bounds}; CFT takes binary variables only"
            raise InputError(msg)
        free.append(var)
    index = {var.name: j for j, var in enumerate(free)}
    costs = [0.0] * len(free)
    for var, coef in (prob.objective or {}).items():
        if var.name in index:
            if not coef >= 0:
                msg = f"variable {var.name} costs {coef} in the objective; costs must be >= 0"
                raise InputError(msg)
            costs[index[var.name]] = float(coef)
    rows: list[list[int]] = [[] for _ in free]
    listed = prob.constraints  # a list when called (PuLP 3), else a dict by name
    named = [(c.name, c) for c in listed()] if callable(listed) else list(listed.items())
    for r, (name, con) in enumerate(named):
        if con.sense == pulp.LpConstraintEQ:
            msg = f"constraint {name} is an equation; CFT takes sum of variables >= 1"
            raise InputError(msg)
        sign = 1 if con.sense == pulp.LpConstraintGE else -1
        terms = [(var, sign * coef) for var, coef in con.items() if coef != 0]
        if sign * -con.constant != 1 or any(coef != 1 for _, coef in terms):
            msg = f"constraint {name} is {con}; CFT takes sum of variables >= 1, coefficients 1"
            raise InputError(msg)
        covering = [index[var.name] for var, _ in terms if var.name in index]
        if not covering:
            msg = f"constraint {name} has no variable that may be 1; no cover satisfies it"
            raise InputError(msg)
        for j in covering:
            rows[j].append(r)
    return free, list(zip(rows, costs, strict=True))


class CFT(pulp.LpSolver):  # type: ignore[misc]
    """The cft solver for PuLP. ``timeLimit`` (seconds) bounds the solve (without it, a
    solve runs until the cover is proven optimal); ``msg`` shows the search's progress
    lines; ``threads`` (default: one per CPU) and further keywords (``prove``, ``seed``,
    ``runs``, ...) go to :func:`cft.solve`."""

    name = "CFT"

    def __init__(
        self,
        mip: bool = True,
        msg: bool = True,
        timeLimit: float | None = None,  # PuLP's name
        threads: int | None = None,
        **settings: Any,
    ) -> None:
        if not mip:
            msg_text = "CFT solves the integer model only; mip=False is not taken"
            raise ValueError(msg_text)
        super().__init__(mip=mip, msg=msg, timeLimit=timeLimit)
        self.threads = threads
        self.settings = settings
        self.result: Result | None = None

    def available(self) -> bool:
        return True

    def actualSolve(self, lp: Any, **kwargs: Any) -> int:  # PuLP's name
        variables, columns = covering_columns(lp)
        stop: Interrupted | None = None
        try:
            result = solve(
                columns,
                time_limit=self.timeLimit,
                verbose=2 if self.msg else 0,
                threads=self.threads,
                **self.settings,
            )
        except Interrupted as err:  # Ctrl-C: the best cover so far goes back, then on
            stop, result = err, err.result
        self.result = result
        chosen = {variables[j].name for j in result.columns}
        covered = result.cost != float("inf")
        for var in lp.variables():
            var.varValue = float(var.name in chosen) if covered else None
        constant = float(lp.objective.constant) if lp.objective is not None else 0.0
        lp.bestBound = result.lower_bound + constant
        if not covered:
            lp.assignStatus(pulp.LpStatusNotSolved, pulp.LpSolutionNoSolutionFound)
        elif result.status is Status.OPTIMAL:
            lp.assignStatus(pulp.LpStatusOptimal, pulp.LpSolutionOptimal)
        else:
            lp.assignStatus(pulp.LpStatusOptimal, pulp.LpSolutionIntegerFeasible)
        if stop is not None:
            raise stop
        return int(lp.status)
