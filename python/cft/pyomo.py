"""Pyomo's interface to cft: importing this module registers ``SolverFactory("cft")``.

The solver takes pure covering models: binary variables, one active objective that
minimises a linear sum with non-negative coefficients, and active constraints that each
say "a sum of variables >= 1" with coefficients 1 (``x + y >= 1``, ``1 <= x + y`` or
``-x - y <= -1`` alike). Anything else is refused with :class:`cft.InputError` naming the
first offending constraint or variable.

``solve(model, tee=False, timelimit=None, options=None, load_solutions=True)`` writes 0
or 1 into each variable of the model's constraints and objective and returns Pyomo's results: the
termination condition is ``optimal`` for a cover proven optimal, ``maxTimeLimit`` when the
time limit stopped the search (``feasible`` when the search ended by its own rules, both
without a proof), and ``problem.lower_bound``/``upper_bound`` hold the bound and the cost.
Options (``opt.options`` or ``options=``) go to :func:`cft.solve` (``threads``, ``seed``,
``prove``, ...). ``opt.result`` keeps :func:`cft.solve`'s :class:`cft.Result`.
"""

from __future__ import annotations

import math
from typing import Any

from pyomo.core import Constraint, Objective, minimize, value
from pyomo.opt import SolverFactory, SolverResults, SolverStatus, TerminationCondition
from pyomo.repn import generate_standard_repn

from .io.formats import InputError
from .solver.api import solve
from .solver.result import Interrupted, Result
from .status import Status


def _linear(expr: Any, what: str) -> tuple[list[Any], list[float], float]:
    repn = generate_standard_repn(expr, quadratic=False)
    if not repn.is_linear():
        msg = f"{what} is not linear; CFT takes sums of binary variables"
        raise InputError(msg)
    coefs = [float(c) for c in repn.linear_coefs]
    return list(repn.linear_vars), coefs, float(repn.constant)


def _binary(var: Any) -> None:
    if not (var.is_integer() and var.lb == 0 and var.ub == 1):
        msg = f"variable {var.name} is not binary ({var.domain}, bounds {var.bounds})"
        raise InputError(msg)


def covering_columns(model: Any) -> tuple[list[Any], list[tuple[list[int], float]], float]:
    """Returns the variables of `model`'s objective and covering constraints, for each
    the constraints (numbered in order) it appears in and its cost, and the objective's
    constant; refuses any model that is not a pure covering model."""
    objectives = list(model.component_data_objects(Objective, active=True))
    if len(objectives) != 1:
        msg = f"the model has {len(objectives)} active objectives; CFT takes one"
        raise InputError(msg)
    objective = objectives[0]
    if objective.sense != minimize:
        msg = f"objective {objective.name} maximises; CFT minimises a covering cost"
        raise InputError(msg)
    variables: list[Any] = []
    index: dict[int, int] = {}

    def column(var: Any) -> int:
        if id(var) not in index:
            _binary(var)
            index[id(var)] = len(variables)
            variables.append(var)
        return index[id(var)]

    rows: list[list[int]] = []
    for con in model.component_data_objects(Constraint, active=True):
        terms, coefs, constant = _linear(con.body, f"constraint {con.name}")
        if con.equality or (con.has_lb() and con.has_ub()):
            msg = f"constraint {con.name} is bounded on both sides; CFT takes sum >= 1"
            raise InputError(msg)
        sign = 1.0 if con.has_lb() else -1.0
        rhs = sign * (float(value(con.lower if con.has_lb() else con.upper)) - constant)
        if rhs != 1 or any(sign * c != 1 for c in coefs) or not terms:
            msg = f"constraint {con.name} is not a sum of variables >= 1 (coefficients 1)"
            raise InputError(msg)
        row = len(rows)
        rows.append([])
        for var in terms:
            rows[row].append(column(var))
    costs_of: dict[int, float] = {}
    terms, coefs, constant = _linear(objective.expr, f"objective {objective.name}")
    for var, coef in zip(terms, coefs, strict=True):
        j = column(var)
        if not coef >= 0:
            msg = f"variable {var.name} costs {coef} in the objective; costs must be >= 0"
            raise InputError(msg)
        costs_of[j] = costs_of.get(j, 0.0) + coef
    covers: list[list[int]] = [[] for _ in variables]
    for r, listed in enumerate(rows):
        for j in listed:
            covers[j].append(r)
    return variables, [(covers[j], costs_of.get(j, 0.0)) for j in range(len(variables))], constant


_FILE_KEYWORDS = ("keepfiles", "symbolic_solver_labels", "report_timing")


@SolverFactory.register("cft", doc="CFT, a set-covering heuristic with a lower bound")
class CFTSolver:
    """``SolverFactory("cft")``: see the module's description."""

    def __init__(self, **kwds: Any) -> None:
        self.options: dict[str, Any] = dict(kwds.get("options") or {})
        self.result: Result | None = None

    def available(self, exception_flag: bool = True) -> bool:
        return True

    def license_is_valid(self) -> bool:
        return True

    def version(self) -> tuple[int, ...]:
        from . import __version__

        return tuple(int(p) for p in __version__.split(".")[:3] if p.isdigit())

    def __enter__(self) -> CFTSolver:
        return self

    def __exit__(self, *args: object) -> None:
        return None

    def solve(self, model: Any, **kwds: Any) -> SolverResults:
        settings = {**self.options, **(kwds.pop("options", None) or {})}
        tee = bool(kwds.pop("tee", False))
        given_limit = settings.pop("timelimit", settings.pop("time_limit", None))
        time_limit = kwds.pop("timelimit", given_limit)
        load = bool(kwds.pop("load_solutions", True))
        for name in _FILE_KEYWORDS:  # about the files of solvers that read files
            kwds.pop(name, None)
        if kwds:
            msg = f"unknown keywords for the cft solver: {', '.join(sorted(kwds))}"
            raise ValueError(msg)
        variables, columns, constant = covering_columns(model)
        stop: Interrupted | None = None
        try:
            result = solve(columns, time_limit=time_limit, verbose=2 if tee else 0, **settings)
        except Interrupted as err:  # Ctrl-C: the best cover so far goes back, then on
            stop, result = err, err.result
        self.result = result
        covered = math.isfinite(result.cost)
        if covered and load:
            chosen = set(result.columns)
            for j, var in enumerate(variables):
                var.set_value(1 if j in chosen else 0)
        results = SolverResults()
        results.problem.name = model.name
        results.problem.sense = minimize
        results.problem.lower_bound = result.lower_bound + constant
        results.problem.upper_bound = result.cost + constant
        results.problem.number_of_variables = len(variables)
        results.problem.number_of_constraints = len({r for rows, _ in columns for r in rows})
        results.solver.name = "cft"
        results.solver.wallclock_time = result.time
        results.solver.status, results.solver.termination_condition = _outcome(result.status)
        results.solver.message = result.status
        if stop is not None:
            raise stop
        return results


def _outcome(status: Status) -> tuple[SolverStatus, TerminationCondition]:
    if status is Status.OPTIMAL:
        return SolverStatus.ok, TerminationCondition.optimal
    if status is Status.TIME_LIMIT:
        return SolverStatus.aborted, TerminationCondition.maxTimeLimit
    if status is Status.INTERRUPTED:
        return SolverStatus.aborted, TerminationCondition.userInterrupt
    return SolverStatus.ok, TerminationCondition.feasible
