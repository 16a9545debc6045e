"""Every call of the compiled engine, in one place.

``_bindings`` has 16-bit row indices, so its Instance takes at most 32767 rows; the one
engine (``_engine``) solves those and, as a ``WideInstance`` of 32-bit rows, larger ones.
Instances of at most 32767 rows keep the 16-bit records; a Solution serves both widths.

:func:`solve` builds the one call of the portfolio (its options, its workers, its
callbacks), translates the engine's typed refusals into
:class:`~cft.io.formats.InputError` and returns a :class:`Report` of plain values, which
a Ray worker can send as it is.
"""

from __future__ import annotations

import math
import re
import sys
import threading
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from . import _bindings, _engine
from .io.formats import InitialCoverError, InputError
from .status import Status

AnyInstance = Union[_bindings.Instance, _engine.WideInstance]
INSTANCE_TYPES = (_bindings.Instance, _engine.WideInstance)


@dataclass(frozen=True)
class TracePoint:
    """The best cost and bound of a solve just after one of them improved: ``time`` in
    seconds on the solve's clock, ``cost`` (inf before the first cover), ``bound`` (as
    :attr:`Result.lower_bound` states bounds: rounded up for whole-number costs),
    ``improved`` ("cost" or "bound"), and what improved it: ``method`` ("initial" for the
    starting cover, "lagrangian", "local search" or "mip") and its ``worker``'s index."""

    time: float
    cost: float
    bound: float
    improved: str
    method: str
    worker: int


@dataclass(frozen=True)
class Cover:
    """A better cover, as :func:`cft.solve` passes it to ``on_cover``: its ``cost``,
    its sorted ``columns``, the ``time`` (seconds on the solve's clock) it was found, and
    who found it: ``method`` ("lagrangian", "local search" or "mip") and its ``worker``'s
    index (the MIP worker's follows the search workers')."""

    cost: float
    columns: tuple[int, ...]
    time: float
    method: str
    worker: int


@dataclass(frozen=True)
class Report:
    """What one call of the portfolio returned: its best cover (sorted columns and their
    single-precision cost), its best bound, why it ended (``status``), its runs,
    threads and seed, when it found the cover and how long it took (seconds)."""

    columns: tuple[int, ...]
    cost: float
    bound: float
    status: Status
    runs: int
    threads: int
    seed: int
    best_time: float
    time: float
    proved_by: str = ""
    mip_error: str = ""
    trace: tuple[TracePoint, ...] = ()


def default_threads() -> int:
    """The number of CPUs this process may use."""
    return _engine.default_threads()


def environment(values: Mapping[str, Any]) -> _bindings.Environment:
    """Returns an Environment holding `values` (checked settings that it has fields for)."""
    env = _bindings.Environment()
    for name, value in values.items():
        setattr(env, name, value)
    return env


def from_csc(
    nrows: int,
    begs: npt.NDArray[np.int64],
    idxs: npt.NDArray[np.int64],
    costs: npt.NDArray[np.float64],
) -> AnyInstance:
    """Returns a prepared Instance with the columns idxs[begs[j]:begs[j+1]] and their
    costs: of 16-bit rows up to 32767 rows, else a WideInstance (see ``_engine.from_csc``)."""
    return _engine.from_csc(begs, idxs, None, nrows, costs)


def uncovered_message(row: str, source: str) -> str:
    """The one message for a row that no column covers."""
    return f"row {row} of {source} is covered by no column"


def cost_fault(cost: float) -> str | None:
    """Why `cost` cannot be a column's cost (None when it can): the solver holds costs in
    single precision, finite and non-negative."""
    if not (math.isfinite(cost) and cost >= 0):
        return f"cost {cost!r} must be finite and non-negative"
    with np.errstate(over="ignore"):
        held = np.float32(cost)
    if not np.isfinite(held):
        biggest = float(np.finfo(np.float32).max)
        return f"cost {cost!r} is beyond single precision, the solver's (at most {biggest!r})"
    return None


def instance_fault(inst: AnyInstance) -> str | None:
    """Names the first fault of an Instance's columns that keeps it from being solved (a
    negative row, a row below the largest listed one that no column lists, a bad cost),
    or returns None. For Instances built column by column: read and converted ones have
    none."""
    idxs = np.asarray(inst.cols.idxs, dtype=np.int64)
    begs = np.asarray(inst.cols.begs, dtype=np.int64)
    if begs.size != len(inst.costs) + 1 or idxs.size != (int(begs[-1]) if begs.size else 0):
        return None  # an inconsistent matrix, which the engine's own message names
    negative = np.flatnonzero(idxs < 0)
    if negative.size:
        k = int(negative[0])
        j = int(np.searchsorted(begs, k, side="right")) - 1
        return f"column {j} lists row {int(idxs[k])}; rows count from 0"
    if idxs.size:
        present = np.unique(idxs)
        gaps = np.flatnonzero(present != np.arange(present.size))
        if gaps.size:
            return uncovered_message(str(int(gaps[0])), "the instance")
    for j, cost in enumerate(inst.costs):
        why = cost_fault(float(cost))
        if why is not None:
            return f"column {j} of the instance: {why}"
    return None


_NOT_COVERED = re.compile(r"Initial solution does not cover row (\d+)\.")


def _print_line(line: str) -> None:
    # Looked up at each line, so that redirect_stdout and notebooks see the lines.
    sys.stdout.write(line)
    sys.stdout.flush()


def solve(
    settings: Mapping[str, Any],
    inst: AnyInstance,
    init: _bindings.Solution,
    *,
    threads: int = 0,
    runs: int = 0,
    first_worker: int = 0,
    elapsed: float = 0.0,
    log: Callable[[str], object] | None = None,
    progress: Callable[[Any], object] | None = None,
    search: str = "both",
    cover: Callable[[Cover], object] | None = None,
    control: _engine.SolveControl | None = None,
    tick: float = 0.1,
    mip: str = "",
    gap: float | None = None,
    target: float | None = None,
) -> Report:
    """Runs the portfolio once on `inst` (an Instance, or a WideInstance beyond 32767 rows).

    `settings` are the checked values of the Environment's fields (time_limit, verbose,
    seed and the search's parameters); `elapsed` seconds of the time limit are spent
    already. The call's workers are numbered from `first_worker`, so that calls on
    several machines draw the streams of one portfolio of all their workers.

    An Instance whose row lists are stale (built by ``add`` without ``prepare``) is
    prepared as a copy, so the caller's Instance stays as it was. Ctrl-C stops the
    search (status "interrupted") when called from the main thread. `cover`, when given,
    is given a :class:`Cover` for each better cover, on the calling thread; `control` (a
    SolveControl, one kind for both row widths) lets other code stop this search alone;
    `progress` is called every `tick` seconds. `mip` names the MIP worker's back end
    ("highs" or "cbc"; "": none). `gap` and `target` end the search once the relative gap
    or the best cost is at most them (status "gap reached" or "target reached"; None: no
    such rule).

    A callable that raises stops the search; its exception is raised here once the
    workers have ended, with this call's :class:`Report` as its ``report`` attribute.
    """
    env = environment(settings)
    options = _engine.SolveOptions(
        threads=threads,
        seed=int(env.seed),
        runs=runs,
        time_limit=env.time_limit,
        elapsed=elapsed,
        search=search,
        tick=tick,
        handle_sigint=threading.current_thread() is threading.main_thread(),
        first_worker=first_worker,
        mip=mip,
        gap=gap,
        target=target,
    )
    sink = log if log is not None else (_print_line if env.verbose > 0 else None)
    told = _plain_covers(cover) if cover is not None else None
    try:
        rep = _engine.solve(
            inst, init, env, options, log=sink, progress=progress, cover=told, control=control
        )
    except BaseException as err:
        if isinstance(getattr(err, "report", None), _engine.SolveReport):
            # A callable's own exception, raised as it is with the report made plain.
            err.report = _report(err.report)  # type: ignore[attr-defined]
            raise
        _input_fault(err, inst, init)
        raise
    return _report(rep)


def _plain_covers(cover: Callable[[Cover], object]) -> Callable[[_engine.Cover], None]:
    """Returns a callable that passes `cover` each of the engine's covers as a Cover."""

    def told(found: _engine.Cover) -> None:
        cover(
            Cover(
                cost=float(found.cost),
                columns=tuple(sorted(int(j) for j in found.columns)),
                time=float(found.time),
                method=str(found.method),
                worker=int(found.worker),
            )
        )

    return told


def _input_fault(err: BaseException, inst: AnyInstance, init: _bindings.Solution) -> None:
    """Raises the input fault that the engine's refusal `err` stands for, if it stands
    for one."""
    if isinstance(err, _engine.UncoveredRowError):
        raise InputError(uncovered_message(str(err.row), "the instance")) from None
    text = str(err)
    if type(err) is ValueError:
        # The engine refuses a starting solution that is no cover: a fault of the input.
        if row := _NOT_COVERED.fullmatch(text):
            why = f"row {row.group(1)} is not covered by the {len(init.idxs)} columns"
            raise InitialCoverError(why) from None
        if text.startswith("Initial solution"):
            raise InputError("the i" + text[1:].rstrip(".")) from None
    if isinstance(err, RuntimeError):
        # Preparing an Instance built column by column failed: name its fault as the
        # other inputs do.
        fault = instance_fault(inst)
        if fault is not None:
            raise InputError(fault) from None


def _report(rep: _engine.SolveReport) -> Report:
    """Returns the engine's report as plain values."""
    return Report(
        columns=tuple(sorted(int(j) for j in rep.columns)),
        cost=float(rep.cost),
        bound=float(rep.bound),
        status=Status.of(rep.status),
        runs=int(rep.runs),
        threads=int(rep.threads),
        seed=int(rep.seed),
        best_time=float(rep.best_time),
        time=float(rep.time),
        proved_by=str(rep.proved_by),
        mip_error=str(rep.mip_error),
        trace=tuple(
            TracePoint(
                time=float(t.time),
                cost=float(t.cost),
                bound=float(t.bound),
                improved="cost" if t.cover else "bound",
                method=str(t.method),
                worker=int(t.worker),
            )
            for t in rep.trace
        ),
    )
