"""The Pythonic face of the solver: ``read``, ``solve`` and ``Result``.

These functions build the module's records, call ``_bindings.run`` and turn what it
returns into plain Python values; they do not change how the solver behaves.
"""

from __future__ import annotations

import contextlib
import math
import struct
import time
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Protocol, Union

from . import _bindings, _signals
from .formats import infer_format, normalize_format, plain_file

# Environment fields that solve() takes as keywords, with the Python type each needs.
SETTINGS: Mapping[str, type] = {
    "epsilon": float,
    "heur_iters": int,
    "alpha": float,
    "beta": float,
    "abs_subgrad_exit": float,
    "rel_subgrad_exit": float,
    "min_fixing": float,
    "seed": int,
}


class SparseMatrixLike(Protocol):
    """What solve() needs of a SciPy sparse matrix: its shape and a COO conversion."""

    shape: tuple[int, int]

    def tocoo(self) -> Any: ...


InstanceLike = Union[
    str, Path, _bindings.Instance, Sequence[tuple[Sequence[int], float]], SparseMatrixLike
]


@dataclass(frozen=True)
class Result:
    """A solution found by :func:`solve`.

    ``gap`` is ``(cost - lower_bound) / cost`` in percent (0 when the cost is 0).
    ``lower_bound`` is the Lagrangian bound of the first search pass. ``interrupted``
    tells that Ctrl-C stopped the search early.
    """

    columns: tuple[int, ...]
    cost: float
    lower_bound: float
    gap: float
    time: float
    interrupted: bool = False


def gap_percent(cost: float, lower_bound: float) -> float:
    """Returns the relative gap between a cost and a lower bound, in percent.

    The rule of the search's own progress lines: 0 for a cost of 0 (optimal, since costs
    are not negative) or a bound equal to the cost, 100 for an infinite cost, and
    (cost - lower_bound) * 100 / cost otherwise.
    """
    if cost == 0.0 or cost == lower_bound:
        return 0.0
    if math.isinf(cost):
        return 100.0
    return (cost - lower_bound) * 100.0 / cost


def _read_into(env: _bindings.Environment, path: Path, fmt: str | None) -> _bindings.FileData:
    if not path.is_file():
        msg = f"no such file: {path}"
        raise FileNotFoundError(msg)
    env.parser = normalize_format(fmt) if fmt else infer_format(path)
    with plain_file(path) as plain:
        env.inst_path = str(plain)
        return _bindings.parse_inst_and_initsol(env)


def read(
    path: str | Path, format: str | None = None, *, unit_costs: bool = False
) -> _bindings.Instance:
    """Reads an instance file (optionally gzip-compressed) into an ``Instance``.

    ``format`` is one of rail, scp, cvrp, mps in any case; without it the format is
    inferred from the file name, else from the content.
    """
    env = _bindings.Environment()
    env.verbose = 0
    env.use_unit_costs = unit_costs
    return _read_into(env, Path(path), format).inst


def _from_columns(columns: Sequence[tuple[Sequence[int], float]]) -> _bindings.Instance:
    inst = _bindings.Instance()
    for rows, cost in columns:
        inst.add(list(rows), float(cost))
    inst.prepare()
    return inst


def _from_matrix(matrix: SparseMatrixLike, costs: Sequence[float] | None) -> _bindings.Instance:
    nrows, ncols = matrix.shape
    coo = matrix.tocoo()
    lists: list[list[int]] = [[] for _ in range(ncols)]
    for r, j, v in zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist(), strict=True):
        if v != 0:
            lists[j].append(r)
    for col in lists:
        col.sort()
    if costs is None:
        costs = [1.0] * ncols
    if len(costs) != ncols:
        msg = f"costs has {len(costs)} entries but the matrix has {ncols} columns"
        raise ValueError(msg)
    inst = _from_columns(list(zip(lists, costs, strict=True)))
    if len(inst.rows) != nrows:
        msg = f"row {len(inst.rows)} of the {nrows} matrix rows is covered by no column"
        raise ValueError(msg)
    return inst


def to_instance(instance: InstanceLike, costs: Sequence[float] | None = None) -> _bindings.Instance:
    """Returns an ``Instance`` for any input that :func:`solve` accepts."""
    if isinstance(instance, (str, Path)):
        return read(instance)
    if isinstance(instance, _bindings.Instance):
        return instance
    if hasattr(instance, "tocoo") and hasattr(instance, "shape"):
        return _from_matrix(instance, costs)
    if costs is not None:
        msg = "costs is only taken with a sparse matrix; give (rows, cost) pairs instead"
        raise TypeError(msg)
    return _from_columns(instance)


def make_environment(
    time_limit: float | None = None, verbose: int = 0, **settings: float | int
) -> _bindings.Environment:
    """Returns an Environment with the given settings; unknown names raise TypeError."""
    env = _bindings.Environment()
    if time_limit is not None:
        if math.isnan(time_limit) or time_limit < 0:
            msg = f"time_limit must be a non-negative number of seconds, got {time_limit}"
            raise ValueError(msg)
        env.time_limit = float(time_limit)
    if verbose < 0:
        msg = f"verbose must be 0 or more, got {verbose}"
        raise ValueError(msg)
    env.verbose = int(verbose)
    for name, value in settings.items():
        kind = SETTINGS.get(name)
        if kind is None:
            allowed = ", ".join(sorted(SETTINGS))
            msg = f"unknown setting {name!r}; allowed: {allowed}"
            raise TypeError(msg)
        if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
            msg = f"setting {name} takes an int, got {value!r}"
            raise TypeError(msg)
        setattr(env, name, value)
    return env


def _as_float32(value: float) -> float:
    return float(struct.unpack("f", struct.pack("f", value))[0])


def initial_solution(
    inst: _bindings.Instance, initial: Sequence[int] | _bindings.Solution | None
) -> _bindings.Solution:
    """Returns a Solution for `initial`, its cost summed from the instance's costs."""
    if isinstance(initial, _bindings.Solution):
        return initial
    sol = _bindings.Solution()
    if initial is None:
        return sol
    costs = inst.costs
    cols = [int(j) for j in initial]
    bad = [j for j in cols if not 0 <= j < len(costs)]
    if bad:
        msg = f"initial column {bad[0]} is outside 0..{len(costs) - 1}"
        raise ValueError(msg)
    total = 0.0
    for j in cols:
        total = _as_float32(total + costs[j])
    sol.idxs = cols
    sol.cost = total
    return sol


@contextlib.contextmanager
def stop_on_interrupt(env: _bindings.Environment) -> Iterator[list[bool]]:
    """Turns Ctrl-C into a stop request for the search while the block runs.

    Yields a one-element list that holds, after the block, whether Ctrl-C was pressed.
    A second Ctrl-C ends the process at once with status 130.
    """
    outcome = [False]
    _signals.attach(env)
    try:
        yield outcome
    finally:
        outcome[0] = _signals.detach(env)


def solve(
    instance: InstanceLike,
    *,
    time_limit: float | None = None,
    verbose: int = 0,
    initial: Sequence[int] | _bindings.Solution | None = None,
    costs: Sequence[float] | None = None,
    **settings: float | int,
) -> Result:
    """Solves a set-covering instance and returns the best solution found.

    ``instance`` is a file path, an ``Instance``, a sequence of ``(rows, cost)`` pairs
    (one per column, rows 0-based), or a SciPy sparse matrix of rows x columns whose
    nonzero entries are the covers (``costs`` gives its column costs, default 1).
    ``time_limit`` is in seconds; ``verbose`` selects the solver's progress lines (0:
    none). Further keywords set solver parameters: epsilon, heur_iters, alpha, beta,
    abs_subgrad_exit, rel_subgrad_exit, min_fixing, seed. Ctrl-C stops the search and
    returns the best solution found so far.
    """
    env = make_environment(time_limit, verbose, **settings)
    inst = to_instance(instance, costs)
    init = initial_solution(inst, initial)
    start = time.perf_counter()
    with stop_on_interrupt(env) as interrupted:
        res = _bindings.run(env, inst, init)
    elapsed = time.perf_counter() - start
    cost = float(res.sol.cost)
    lb = float(res.dual.cost)
    return Result(
        columns=tuple(res.sol.idxs),
        cost=cost,
        lower_bound=lb,
        gap=gap_percent(cost, lb),
        time=elapsed,
        interrupted=interrupted[0],
    )
