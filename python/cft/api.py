"""The Pythonic face of the solver: ``read``, ``solve`` and ``Result``.

These functions turn any accepted input into the module's records, check the settings
against one table, call the search in one place (:func:`run_search`, the portfolio of
``cft._engine``) and turn what it returns into plain Python values. Instances of more
than 32767 rows become ``cft._engine.WideInstance`` (32-bit row indices), which the
same ``_engine.solve`` takes.

Ctrl-C during :func:`solve` stops the search and raises :class:`Interrupted`, a
``KeyboardInterrupt`` that carries the best solution found so far as ``.result``: a
loop of calls stops as Python code does, and no solution is lost.
"""

from __future__ import annotations

import math
import struct
import sys
import threading
import time
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Any, Protocol, Union

import numpy as np
import numpy.typing as npt

from . import _bindings, _engine, settings
from . import prove as proof_worker
from .formats import (
    MAX_ROWS,
    InputError,
    Parsed,
    check_row_count,
    read_file,
    sorted_unique,
)
from .settings import SettingError
from .settings import check as settings_check

FLT_MAX = float(np.finfo(np.float32).max)
# The values of solve()'s search keyword, the default first.
SEARCH_MODES = ("both", "lagrangian", "local")

# The names solve() takes as keywords besides time_limit, verbose, threads and runs.
SETTINGS: tuple[str, ...] = tuple(
    s.name for s in settings.TABLE if s.in_environment and s.name not in {"time_limit", "verbose"}
)
# What proved a cover optimal: the bound (the Lagrangian bound, or the MIP solver's dual
# bound, rounded up for whole-number costs, reached the cost) or the MIP solver (it reported
# the model optimal and its optimum is the cost of the cover returned).
PROVED_BY = ("bound", "mip")


class SparseMatrixLike(Protocol):
    """What solve() needs of a SciPy sparse matrix: its shape and a COO conversion."""

    shape: tuple[int, int]

    def tocoo(self) -> Any: ...


# An instance of at most 32767 rows, or of more.
AnyInstance = Union[_bindings.Instance, _engine.WideInstance]

InstanceLike = Union[
    str,
    Path,
    _bindings.Instance,
    _engine.WideInstance,
    Sequence[tuple[Sequence[int], float]],
    SparseMatrixLike,
    npt.NDArray[Any],
]
CostsLike = Union[Sequence[float], npt.NDArray[Any]]
InitialLike = Union[Sequence[int], npt.NDArray[Any], _bindings.Solution]


class CostPrecisionWarning(UserWarning):
    """Reading changed costs: the solver holds them in single precision."""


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


# ---------------------------------------------------------------- input


def _label_rows(parsed: Parsed | None) -> Callable[[int], str]:
    if parsed is None:
        return str
    return parsed.row_label


def uncovered_message(row: str, source: str) -> str:
    """The one message for a row that no column covers."""
    return f"row {row} of {source} is covered by no column"


def build_instance(
    nrows: int,
    begs: npt.NDArray[np.int64],
    idxs: npt.NDArray[np.int64],
    costs: npt.NDArray[np.float64],
    *,
    source: str,
    row_label: Callable[[int], str] = str,
) -> AnyInstance:
    """Returns a prepared Instance of columns given as CSC arrays (0-based rows, sorted),
    of ``_bindings`` for at most 32767 rows, else an ``_engine.WideInstance``.

    Refuses more rows than the solver supports and rows that no column covers.
    """
    check_row_count(nrows, source)
    counts = np.bincount(idxs, minlength=nrows) if nrows else np.zeros(0, np.int64)
    empty = np.flatnonzero(counts == 0)
    if empty.size:
        raise InputError(uncovered_message(row_label(int(empty[0])), source))
    with np.errstate(over="ignore"):  # a cost beyond single precision is refused below
        single = costs.astype(np.float32)
    bad = np.flatnonzero(~np.isfinite(single) | (single < 0))
    if bad.size:
        j = int(bad[0])
        cost = float(costs[j])
        msg = f"column {j} of {source} has cost {cost!r}; costs must be finite and non-negative"
        raise InputError(msg)
    # One pass in C++ over the arrays' buffers builds the columns and the row lists.
    return _engine.from_csc(begs, idxs, np.ones(idxs.size), nrows, single.astype(np.float64))


def _rounding_note(parsed: Parsed) -> str | None:
    costs = parsed.costs
    single = costs.astype(np.float32).astype(np.float64)
    changed = np.flatnonzero(single != costs)
    if not changed.size:
        return None
    j = int(changed[0])
    return (
        f"{parsed.path}: {changed.size} cost(s) change in single precision, the solver's; "
        f"line {parsed.cost_lines[j]}: {float(costs[j])!r} is held as {float(single[j])!r}"
    )


@dataclass
class Loaded:
    """A file's instance for the solver, with what reading it noticed."""

    parsed: Parsed
    inst: AnyInstance
    init: _bindings.Solution
    note: str | None


def load(path: str | Path, format: str | None = None, *, unit_costs: bool = False) -> Loaded:
    """Reads a file into an Instance and the starting solution it holds (CVRP)."""
    parsed = read_file(Path(path), format)
    if unit_costs:
        parsed.costs = np.ones_like(parsed.costs)
    inst = build_instance(
        parsed.nrows,
        parsed.begs,
        parsed.idxs,
        parsed.costs,
        source=str(parsed.path),
        row_label=parsed.row_label,
    )
    init = initial_solution(inst, parsed.init or None)
    return Loaded(parsed, inst, init, None if unit_costs else _rounding_note(parsed))


def read(path: str | Path, format: str | None = None, *, unit_costs: bool = False) -> AnyInstance:
    """Reads an instance file (optionally gzip-compressed) into an ``Instance``: one of
    ``cft._engine.WideInstance`` (32-bit rows) when it has more than 32767 rows.

    ``format`` is one of rail, scp, cvrp, mps in any case; without it the format is the
    one whose reader takes the whole file (the file name settles a tie). Warns with
    :class:`CostPrecisionWarning` when a cost changes in single precision.
    """
    loaded = load(path, format, unit_costs=unit_costs)
    if loaded.note:
        warnings.warn(loaded.note, CostPrecisionWarning, stacklevel=2)
    return loaded.inst


def _index_values(values: Any, what: str) -> npt.NDArray[np.int64]:
    """Returns `values` as a flat array of 64-bit integers. Refuses anything but integers
    with TypeError, as ``initial=`` does, rather than truncating a row 1.7 to 1 (an empty
    list, which NumPy makes float, is taken), and unsigned values beyond 64-bit signed."""
    arr = np.asarray(values).reshape(-1)
    if arr.size == 0:
        return np.zeros(0, dtype=np.int64)
    if arr.dtype.kind not in "iu":
        msg = f"{what} must be integers, got {arr.dtype}"
        raise TypeError(msg)
    if arr.dtype.kind == "u":
        big = np.flatnonzero(arr > np.iinfo(np.int64).max)
        if big.size:
            msg = f"{what} hold {int(arr[big[0]])}, beyond the 64-bit range of indices"
            raise InputError(msg)
    return arr.astype(np.int64, copy=False)


def _check_indptr(indptr: npt.NDArray[np.int64], nnz: int, lines: int, kind: str) -> None:
    """Refuses a compressed matrix's indptr unless it has one entry per line (column of
    CSC, row of CSR) and one more, starts at 0, never decreases, never passes the `nnz`
    entries of indices and ends at them; the message names the position."""
    if indptr.size != lines + 1:
        msg = f"the matrix's indptr has {indptr.size} entries; {lines} {kind} need {lines + 1}"
        raise InputError(msg)
    if indptr[0] != 0:
        msg = f"the matrix's indptr[0] is {int(indptr[0])}; indptr must start at 0"
        raise InputError(msg)
    down = np.flatnonzero(np.diff(indptr) < 0)
    beyond = np.flatnonzero(indptr > nnz)
    if down.size and (not beyond.size or down[0] + 1 <= beyond[0]):
        j = int(down[0]) + 1
        msg = (
            f"the matrix's indptr[{j}] is {int(indptr[j])}, less than indptr[{j - 1}] = "
            f"{int(indptr[j - 1])}; indptr must not decrease"
        )
        raise InputError(msg)
    if beyond.size:
        j = int(beyond[0])
        msg = f"the matrix's indptr[{j}] is {int(indptr[j])}, beyond the {nnz} entries of indices"
        raise InputError(msg)
    if indptr[-1] != nnz:
        msg = (
            f"the matrix's indptr[{lines}] is {int(indptr[-1])}, but indices has {nnz} "
            "entries; indptr must end at their number"
        )
        raise InputError(msg)


def _check_range(values: npt.NDArray[np.int64], size: int, what: str, source: str) -> None:
    bad = np.flatnonzero((values < 0) | (values >= size))
    if bad.size:
        k = int(bad[0])
        msg = f"{source} has {size} {what}s but entry {k} lies in {what} {int(values[k])}"
        raise InputError(msg)


def _from_csc_parts(
    nrows: int, ncols: int, rows: npt.NDArray[Any], cols: npt.NDArray[Any], costs: Any, source: str
) -> AnyInstance:
    check_row_count(nrows, source)
    if nrows < 0 or ncols < 0:
        msg = f"{source} has shape ({nrows}, {ncols}); a shape cannot be negative"
        raise InputError(msg)
    if costs is None:
        values = np.ones(ncols, dtype=np.float64)
    else:
        values = np.asarray(costs, dtype=np.float64).reshape(-1)
        if values.size != ncols:
            msg = f"costs has {values.size} entries but the matrix has {ncols} columns"
            raise InputError(msg)
    rows = _index_values(rows, f"the row indices of {source}")
    cols = _index_values(cols, f"the column indices of {source}")
    if rows.size != cols.size:
        msg = f"{source} has {rows.size} row indices but {cols.size} column indices"
        raise InputError(msg)
    _check_range(rows, nrows, "row", source)
    _check_range(cols, ncols, "column", source)
    # A row that no entry lists is refused here, before anything is sized by the row count.
    present = sorted_unique(rows)
    if present.size < nrows:
        gaps = np.flatnonzero(present != np.arange(present.size))
        first = int(gaps[0]) if gaps.size else present.size
        raise InputError(uncovered_message(str(first), source))
    key = sorted_unique(cols * (MAX_ROWS + 1) + rows)
    cols, rows = key // (MAX_ROWS + 1), key % (MAX_ROWS + 1)
    begs = np.zeros(ncols + 1, dtype=np.int64)
    np.cumsum(np.bincount(cols, minlength=ncols), out=begs[1:])
    return build_instance(nrows, begs, rows, values, source=source)


def _compressed_entries(
    matrix: Any, nrows: int, ncols: int
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]] | None:
    """Returns the rows and columns of the nonzero entries of a CSC or CSR matrix (None
    for other formats), read from its arrays after checking them: SciPy's own conversions
    trust indptr and read past the arrays when it is corrupt."""
    kind = getattr(matrix, "format", None)
    if kind not in ("csc", "csr"):
        return None
    indptr = _index_values(matrix.indptr, "the matrix's indptr")
    indices = _index_values(matrix.indices, "the matrix's indices")
    data = np.asarray(matrix.data).reshape(-1)
    lines = ncols if kind == "csc" else nrows
    _check_indptr(indptr, indices.size, lines, "columns" if kind == "csc" else "rows")
    if data.size != indices.size:
        msg = f"the matrix has {data.size} values but {indices.size} indices"
        raise InputError(msg)
    keep = data != 0
    outer = np.repeat(np.arange(lines, dtype=np.int64), np.diff(indptr))[keep]
    inner = indices[keep]
    return (inner, outer) if kind == "csc" else (outer, inner)


def _from_matrix(matrix: SparseMatrixLike, costs: Any) -> AnyInstance:
    nrows, ncols = (int(x) for x in matrix.shape)
    check_row_count(nrows, "the matrix")  # before anything is read or sized by it
    entries = _compressed_entries(matrix, nrows, ncols)
    if entries is None:
        coo = matrix.tocoo()
        keep = np.asarray(coo.data).reshape(-1) != 0
        row, col = np.asarray(coo.row).reshape(-1), np.asarray(coo.col).reshape(-1)
        if not row.size == col.size == keep.size:
            msg = f"the matrix has {keep.size} values, {row.size} rows and {col.size} columns"
            raise InputError(msg)
        entries = row[keep], col[keep]
    rows, cols = entries
    return _from_csc_parts(nrows, ncols, rows, cols, costs, "the matrix")


def _from_dense(array: npt.NDArray[Any], costs: Any) -> AnyInstance:
    if array.ndim != 2:
        msg = f"a matrix must have 2 dimensions (rows x columns), got {array.ndim}"
        raise InputError(msg)
    nrows, ncols = array.shape
    rows, cols = np.nonzero(array)
    return _from_csc_parts(nrows, ncols, rows, cols, costs, "the matrix")


def _from_columns(columns: Sequence[tuple[Sequence[int], float]]) -> AnyInstance:
    lists = [_index_values(rows, f"the rows of column {j}") for j, (rows, _) in enumerate(columns)]
    costs = np.array([float(cost) for _, cost in columns], dtype=np.float64)
    lens = np.array([len(x) for x in lists], dtype=np.int64)
    rows = np.concatenate(lists) if lists else np.zeros(0, np.int64)
    if rows.size and rows.min() < 0:
        msg = f"row index {int(rows.min())} is negative; rows count from 0"
        raise InputError(msg)
    nrows = int(rows.max()) + 1 if rows.size else 0
    cols = np.repeat(np.arange(len(lists), dtype=np.int64), lens)
    return _from_csc_parts(nrows, len(lists), rows, cols, costs, "the instance")


def to_instance(
    instance: InstanceLike, costs: CostsLike | None = None, format: str | None = None
) -> tuple[AnyInstance, _bindings.Solution, str | None]:
    """Returns an Instance for any input that :func:`solve` accepts (a WideInstance
    beyond 32767 rows), the starting solution the input holds (a CVRP file's), and
    a note on changed costs.
    """
    if isinstance(instance, (str, Path)):
        if costs is not None:
            msg = "costs is only taken with a matrix; a file holds its own costs"
            raise TypeError(msg)
        loaded = load(instance, format)
        return loaded.inst, loaded.init, loaded.note
    if format is not None:
        msg = "format is only taken with a file path"
        raise TypeError(msg)
    if isinstance(instance, (_bindings.Instance, _engine.WideInstance)):
        if costs is not None:
            msg = "costs is only taken with a matrix; an Instance holds its own costs"
            raise TypeError(msg)
        return instance, _bindings.Solution(), None
    if hasattr(instance, "tocoo") and hasattr(instance, "shape"):
        inst = _from_matrix(instance, costs)
    elif isinstance(instance, np.ndarray):
        inst = _from_dense(instance, costs)
    elif costs is not None:
        msg = "costs is only taken with a matrix; give (rows, cost) pairs instead"
        raise TypeError(msg)
    else:
        inst = _from_columns(instance)
    return inst, _bindings.Solution(), None


# ---------------------------------------------------------------- settings


def make_environment(
    time_limit: float | None = None, verbose: int = 0, **values: object
) -> _bindings.Environment:
    """Returns an Environment with the given settings, each checked against the table:
    an unknown name raises TypeError, a bad value ``settings.SettingError`` (ValueError).
    """
    env = _bindings.Environment()
    if time_limit is not None:
        env.time_limit = float(settings.check("time_limit", time_limit))
    env.verbose = int(settings.check("verbose", verbose))
    for name, value in values.items():
        if name not in SETTINGS:
            allowed = ", ".join(SETTINGS)
            msg = f"unknown setting {name!r}; allowed: {allowed}"
            raise TypeError(msg)
        setattr(env, name, settings.check(name, value))
    return env


# ---------------------------------------------------------------- solutions


def as_float32(value: float) -> float:
    """Returns the single-precision value nearest to `value` (FLT_MAX for values that
    round to it rather than overflow).
    """
    if abs(value) > FLT_MAX and abs(value) <= 3.4028235677973366e38:
        return math.copysign(FLT_MAX, value)
    try:
        return float(struct.unpack("f", struct.pack("f", value))[0])
    except OverflowError:
        return math.copysign(math.inf, value)


def _float32_sum(costs: Sequence[float], cols: Sequence[int]) -> float:
    # The solver sums a cover's costs in single precision, column after column.
    total = np.float32(0.0)
    arr = np.asarray(costs, dtype=np.float32)
    with np.errstate(over="ignore"):
        for j in cols:
            total = np.float32(total + arr[j])
    return float(total)


def initial_solution(inst: AnyInstance, initial: InitialLike | None) -> _bindings.Solution:
    """Returns a Solution for `initial` (column indices or a
    Solution): its columns checked, each once and sorted, and its cost the single
    precision sum of their costs, whatever cost a given Solution states.
    """
    sol = _bindings.Solution()
    if initial is None:
        return sol
    if isinstance(initial, _bindings.Solution):
        initial = list(initial.idxs)
    cols = np.asarray(initial).reshape(-1)
    if cols.size and not np.issubdtype(cols.dtype, np.integer):
        msg = f"initial columns must be integers, got {cols.dtype}"
        raise TypeError(msg)
    ncols = len(inst.costs)
    bad = np.flatnonzero((cols < 0) | (cols >= ncols))
    if bad.size:
        msg = f"initial column {int(cols[bad[0]])} is outside 0..{ncols - 1}"
        raise InputError(msg)
    sol.idxs = sorted_unique(cols.astype(np.int64)).tolist()
    sol.cost = _float32_sum(inst.costs, sol.idxs)
    return sol


# ---------------------------------------------------------------- the search


def _print_line(line: str) -> None:
    # Looked up at each line, so that redirect_stdout and notebooks see the lines.
    sys.stdout.write(line)
    sys.stdout.flush()


def run_search(
    env: _bindings.Environment,
    inst: AnyInstance,
    init: _bindings.Solution,
    *,
    threads: int = 0,
    runs: int = 0,
    elapsed: float = 0.0,
    log: Callable[[str], object] | None = None,
    progress: Callable[[_engine.Progress], object] | None = None,
    search: str = "both",
    cover: Callable[[list[int]], object] | None = None,
    control: _engine.SolveControl | None = None,
    tick: float = 0.1,
) -> _engine.SolveReport:
    """Runs the portfolio once; `elapsed` seconds of the time limit are spent already.

    An Instance whose row lists are stale (built by ``add`` without ``prepare``) is
    solved as a prepared copy, so the caller's Instance stays as it was. Ctrl-C stops the
    search (status "interrupted") when called from the main thread. `cover`, when given,
    is told the columns of each better cover, on the calling thread; `control` lets other
    code stop this search alone; `progress` is called every `tick` seconds.
    """
    options = _engine.SolveOptions(
        threads=threads,
        seed=env.seed,
        runs=runs,
        time_limit=env.time_limit,
        elapsed=elapsed,
        search=search,
        tick=tick,
        handle_sigint=threading.current_thread() is threading.main_thread(),
    )
    try:
        return _engine.solve(
            inst,
            init,
            env,
            options,
            log=log if log is not None else (_print_line if env.verbose > 0 else None),
            progress=progress,
            cover=cover,
            control=control,
        )
    except _engine.UncoveredRowError as err:
        raise InputError(uncovered_message(str(err.row), "the instance")) from None
    except ValueError as err:
        # The engine refuses a starting solution that is no cover: a fault of the input.
        text = str(err)
        if type(err) is ValueError and text.startswith("Initial solution"):
            raise InputError("the i" + text[1:].rstrip(".")) from None
        raise


def make_result(rep: _engine.SolveReport, inst: AnyInstance, read_time: float) -> Result:
    """Turns the portfolio's report into a Result without sentinel values: no rows are
    covered by no columns at cost 0, a search stopped before any cover has cost inf,
    and a cover whose single-precision sum overflows gets its sum in double precision.
    """
    columns = tuple(sorted(rep.columns))
    cost = float(rep.cost)
    if not columns:
        cost = 0.0 if len(inst.rows) == 0 else math.inf
    elif not math.isfinite(cost):
        costs = inst.costs
        cost = math.fsum(costs[j] for j in columns)
    lb = max(0.0, float(rep.bound))  # costs are not negative, so 0 is always a bound
    return Result(
        columns=columns,
        cost=cost,
        lower_bound=lb,
        gap=gap_fraction(cost, lb),
        time=rep.time,
        interrupted=rep.status == _engine.Status.interrupted,
        status=str(rep.status),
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
        mip_cost = _float32_sum(inst.costs, out.columns)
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


def solve(
    instance: InstanceLike,
    *,
    time_limit: float | None = None,
    verbose: int = 0,
    initial: InitialLike | None = None,
    costs: CostsLike | None = None,
    format: str | None = None,
    threads: int | None = None,
    runs: int | None = None,
    log: Callable[[str], object] | None = None,
    progress: Callable[[_engine.Progress], object] | None = None,
    started: float | None = None,
    search: str = "both",
    prove: bool = True,
    **settings: float | int,
) -> Result:
    """Solves a set-covering instance and returns the best solution found.

    ``instance`` is a file path (``format`` names its format, else the content tells),
    an ``Instance`` (prepared on a copy when needed), a sequence of ``(rows, cost)``
    pairs (one per column, rows 0-based), a SciPy sparse matrix or a dense NumPy array
    of rows x columns whose nonzero entries are the covers (``costs`` gives its column
    costs, default 1).

    The search runs on ``threads`` workers (default: one per CPU the process may use),
    each repeating it with its own random stream, derived from ``seed``, until
    ``time_limit`` (seconds, counted from this call, reading included), Ctrl-C or a
    proof of optimality; without a time limit each worker makes ``runs`` runs (default
    1).

    With ``prove`` (the default) a MIP solver (CBC from PuLP's wheel, else HiGHS; see
    ``cft.prove``) works beside the search to prove the best cover optimal: with one
    thread the search runs first, while it improves, then the MIP solver gets the thread
    from its best cover; with two or more one thread is the MIP solver's (CBC's from the
    search's first stalled cover, HiGHS's from the start, taking each better cover). A
    proof ends the solve with status "optimal" and ``proved_by`` "mip". Without a time
    limit such a solve runs until the proof (or Ctrl-C), however long that takes.
    ``prove=False`` runs the search alone.

    ``search`` picks the searches: "both" (default) alternates the Lagrangian search
    with a local search on the best cover (one worker: a short local search from a
    greedy cover, then a Lagrangian run, then a local search from the best cover with
    the Lagrangian multipliers, and again; several: odd workers make the local
    searches), "lagrangian" runs the Lagrangian search alone and "local" the local
    search alone (no lower bound). Without a time limit the local search ends by its
    move counts, so one worker returns the same result for the same seed in every mode;
    one worker with seed 0, no time limit, ``search="lagrangian"`` and ``prove=False``
    returns exactly what ``cft.run`` returns.

    ``verbose`` selects the search's progress lines (0: none); they go to ``log`` (a
    callable taking each line, newline included; default: ``sys.stdout``).
    ``progress`` is called about ten times a second with a ``cft._engine.Progress``.
    ``started`` is the ``time.monotonic()`` reading at which the caller's clock started
    (default: now), for callers that read the input first. Further keywords set solver
    parameters: epsilon, heur_iters, alpha, beta, abs_subgrad_exit, rel_subgrad_exit,
    min_fixing, seed; each is checked against its range. Ctrl-C stops the search and
    raises :class:`Interrupted` carrying the best solution found so far.
    """
    start = time.monotonic() if started is None else started
    prove_on = bool(settings_check("prove", prove))
    env = make_environment(time_limit, verbose, **settings)
    if search not in SEARCH_MODES:
        msg = f"search must be one of {', '.join(SEARCH_MODES)}, got {search!r}"
        raise SettingError(msg)
    workers = 0 if threads is None else int(settings_check("threads", threads))
    repeat = 0 if runs is None else int(settings_check("runs", runs))
    inst, file_init, note = to_instance(instance, costs, format)
    if note:
        warnings.warn(note, CostPrecisionWarning, stacklevel=2)
    init = initial_solution(inst, initial) if initial is not None else file_init
    read_time = time.monotonic() - start
    if prove_on and len(inst.rows) > 0 and not proof_worker.available():
        warnings.warn(proof_worker.MISSING, RuntimeWarning, stacklevel=2)
    if prove_on and len(inst.rows) > 0 and proof_worker.available():
        total = workers or _engine.default_threads()

        control = _engine.SolveControl()

        def search_part(
            threads: int,
            watch: Callable[[Any], object] | None,
            cover: Callable[[list[int]], object] | None,
        ) -> _engine.SolveReport:
            return run_search(
                env,
                inst,
                init,
                threads=threads,
                runs=repeat,
                elapsed=time.monotonic() - start,
                log=log,
                progress=watch,
                search=search,
                cover=cover,
                control=control,
                tick=proof_worker.TICK,
            )

        limit = env.time_limit
        handoff = proof_worker.run_with_proof(
            inst,
            list(init.idxs),
            search_part,
            control.request_stop,
            threads=total,
            deadline=start + limit if math.isfinite(limit) else math.inf,
            progress=progress,
            bounded=search != "local",
        )
        result = proved_result(handoff, inst, read_time, start, total)
    else:
        rep = run_search(
            env,
            inst,
            init,
            threads=workers,
            runs=repeat,
            elapsed=read_time,
            log=log,
            progress=progress,
            search=search,
        )
        result = make_result(rep, inst, read_time)
        if result.status == "optimal":
            result = replace(result, proved_by="bound")
    if result.interrupted:
        raise Interrupted(result)
    return result
