"""Every call of the compiled engine, in one place.

``_bindings`` and ``_engine`` have 16-bit row indices, so they take at most 32767 rows;
``_bindings_wide`` and ``_engine_wide`` are the same modules compiled with 32-bit row
indices. Instances of at most 32767 rows keep the 16-bit build and its results; the tool
path (``cft solve``, ``cft check``, :func:`cft.read`, :func:`cft.solve`) takes the wide
build for larger ones.

:func:`solve` builds the one call of the portfolio (its settings, its workers, its
callbacks), translates the engine's refusals into :class:`~cft.io.formats.InputError`
and returns a :class:`Report` of plain values, which a Ray worker can send as it is.
"""

from __future__ import annotations

import re
import sys
import threading
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from . import _bindings, _bindings_wide, _engine, _engine_wide
from .io.formats import MAX_NARROW_ROWS, InitialCoverError, InputError

AnyEnvironment = Union[_bindings.Environment, _bindings_wide.Environment]
AnyInstance = Union[_bindings.Instance, _bindings_wide.Instance]
AnySolution = Union[_bindings.Solution, _bindings_wide.Solution]
AnySolveControl = Union[_engine.SolveControl, _engine_wide.SolveControl]
AnyProgress = Union[_engine.Progress, _engine_wide.Progress]
INSTANCE_TYPES = (_bindings.Instance, _bindings_wide.Instance)
SOLUTION_TYPES = (_bindings.Solution, _bindings_wide.Solution)

# The Environment fields that Python sees; a wide Environment gets them copied.
_ENVIRONMENT_FIELDS = (
    "inst_path",
    "sol_path",
    "initsol_path",
    "parser",
    "seed",
    "time_limit",
    "verbose",
    "epsilon",
    "heur_iters",
    "alpha",
    "beta",
    "abs_subgrad_exit",
    "rel_subgrad_exit",
    "use_unit_costs",
    "min_fixing",
)


@dataclass(frozen=True)
class Report:
    """What one call of the portfolio returned: its best cover (sorted columns and their
    single-precision cost), its best bound, why it ended (``status`` as text), its runs,
    threads and seed, when it found the cover and how long it took (seconds)."""

    columns: tuple[int, ...]
    cost: float
    bound: float
    status: str
    runs: int
    threads: int
    seed: int
    best_time: float
    time: float


def _progress_repr(p: Any) -> str:
    cost = f"{p.cost:g}" if p.has_cover else "None"
    return (
        f"Progress(elapsed={p.elapsed:.3f}, time_limit={p.time_limit:g}, "
        f"has_cover={p.has_cover}, cost={cost}, bound={p.bound:g}, runs={p.runs})"
    )


# The compiled Progress has no repr of its own; both builds get one that shows its fields.
for _build in (_engine, _engine_wide):
    setattr(_build.Progress, "__repr__", _progress_repr)  # noqa: B010


def is_wide(inst: AnyInstance) -> bool:
    """Returns True for an instance of the 32-bit build."""
    return isinstance(inst, _bindings_wide.Instance)


def default_threads() -> int:
    """The number of CPUs this process may use."""
    return _engine.default_threads()


def environment(values: Mapping[str, Any]) -> _bindings.Environment:
    """Returns an Environment holding `values` (checked settings that it has fields for)."""
    env = _bindings.Environment()
    for name, value in values.items():
        setattr(env, name, value)
    return env


def wide_environment(env: AnyEnvironment) -> _bindings_wide.Environment:
    """Returns an Environment of the 32-bit build with the settings of `env`."""
    if isinstance(env, _bindings_wide.Environment):
        return env
    wide = _bindings_wide.Environment()
    for name in _ENVIRONMENT_FIELDS:
        setattr(wide, name, getattr(env, name))
    return wide


def empty_solution(inst: AnyInstance) -> AnySolution:
    """Returns a Solution without columns, of the build of `inst`."""
    return _bindings_wide.Solution() if is_wide(inst) else _bindings.Solution()


def new_control(inst: AnyInstance) -> AnySolveControl:
    """Returns a SolveControl of the engine that solves `inst`."""
    return _engine_wide.SolveControl() if is_wide(inst) else _engine.SolveControl()


def from_csc(
    nrows: int,
    begs: npt.NDArray[np.int64],
    idxs: npt.NDArray[np.int64],
    costs: npt.NDArray[np.float64],
) -> AnyInstance:
    """Returns a prepared Instance of the build that takes `nrows` rows, with the columns
    idxs[begs[j]:begs[j+1]] and their costs (see ``_engine.from_csc``)."""
    data = np.ones(idxs.size)
    if nrows > MAX_NARROW_ROWS:
        return _engine_wide.from_csc(begs, idxs, data, nrows, costs)
    return _engine.from_csc(begs, idxs, data, nrows, costs)


def uncovered_message(row: str, source: str) -> str:
    """The one message for a row that no column covers."""
    return f"row {row} of {source} is covered by no column"


def status_text(status: object) -> str:
    """Returns a status as lower-case text ("time limit"), whether the engine gives text
    or an enumeration."""
    if isinstance(status, str):
        return status
    name = getattr(status, "name", None)
    return str(name).lower().replace("_", " ") if name is not None else str(status)


_UNCOVERED = re.compile(r"Item (\d+) not contained in any set\.")
_PREPARE = "call prepare() after changing the columns"
_NOT_COVERED = re.compile(r"Initial solution does not cover row (\d+)\.")


def _print_line(line: str) -> None:
    # Looked up at each line, so that redirect_stdout and notebooks see the lines.
    sys.stdout.write(line)
    sys.stdout.flush()


def solve(
    settings: Mapping[str, Any],
    inst: AnyInstance,
    init: AnySolution,
    *,
    threads: int = 0,
    runs: int = 0,
    first_worker: int = 0,
    elapsed: float = 0.0,
    log: Callable[[str], object] | None = None,
    progress: Callable[[Any], object] | None = None,
    search: str = "both",
    cover: Callable[[list[int]], object] | None = None,
    control: AnySolveControl | None = None,
    tick: float = 0.1,
) -> Report:
    """Runs the portfolio once, in the build of `inst` (``_engine_wide`` beyond 32767
    rows; `progress` then gets its Progress, which has the same fields).

    `settings` are the checked values of the Environment's fields (time_limit, verbose,
    seed and the search's parameters); `elapsed` seconds of the time limit are spent
    already. The call's workers are numbered from `first_worker`, so that calls on
    several machines draw the streams of one portfolio of all their workers.

    An Instance whose row lists are stale (built by ``add`` without ``prepare``) is
    prepared as a copy, so the caller's Instance stays as it was. Ctrl-C stops the
    search (status "interrupted") when called from the main thread. `cover`, when given,
    is told the columns of each better cover, on the calling thread; `control` (of the
    build of `inst`) lets other code stop this search alone; `progress` is called every
    `tick` seconds.
    """
    env = environment(settings)
    seed = int(env.seed)
    if first_worker:
        # Until the engine numbers a call's workers itself, a call whose workers do not
        # start at 0 draws from a seed of its own, so that no two calls repeat a run.
        seed = (seed + first_worker) % 2**64
    extra: dict[str, Any] = {} if cover is None else {"cover": cover}
    if control is not None:
        extra["control"] = control
    options: dict[str, Any] = {
        "threads": threads,
        "seed": seed,
        "runs": runs,
        "time_limit": env.time_limit,
        "elapsed": elapsed,
        "log": log if log is not None else (_print_line if env.verbose > 0 else None),
        "progress": progress,
        "handle_sigint": threading.current_thread() is threading.main_thread(),
        "search": search,
        "tick": tick,
        **extra,
    }

    def call(ready: AnyInstance) -> Any:
        if isinstance(ready, _bindings_wide.Instance):
            return _engine_wide.solve(ready, _wide_solution(init), wide_environment(env), **options)
        return _engine.solve(ready, _narrow_solution(init), env, **options)

    try:
        rep = call(inst)
    except RuntimeError as err:
        text = str(err)
        found = _UNCOVERED.fullmatch(text)
        if found:
            raise InputError(uncovered_message(found.group(1), "the instance")) from None
        if _PREPARE not in text:
            raise
        ready = inst.copy()
        ready.prepare()
        rep = call(ready)
    except ValueError as err:
        # The engine refuses a starting solution that is no cover: a fault of the input.
        text = str(err)
        if type(err) is ValueError and (row := _NOT_COVERED.fullmatch(text)):
            why = f"row {row.group(1)} is not covered by the {len(init.idxs)} columns"
            raise InitialCoverError(why) from None
        if type(err) is ValueError and text.startswith("Initial solution"):
            raise InputError("the i" + text[1:].rstrip(".")) from None
        raise
    return Report(
        columns=tuple(sorted(int(j) for j in rep.columns)),
        cost=float(rep.cost),
        bound=float(rep.bound),
        status=status_text(rep.status),
        runs=int(rep.runs),
        threads=int(rep.threads),
        seed=int(rep.seed),
        best_time=float(rep.best_time),
        time=float(rep.time),
    )


def _wide_solution(sol: AnySolution) -> _bindings_wide.Solution:
    if isinstance(sol, _bindings_wide.Solution):
        return sol
    copy = _bindings_wide.Solution()
    copy.idxs, copy.cost = list(sol.idxs), sol.cost
    return copy


def _narrow_solution(sol: AnySolution) -> _bindings.Solution:
    if isinstance(sol, _bindings.Solution):
        return sol
    copy = _bindings.Solution()
    copy.idxs, copy.cost = list(sol.idxs), sol.cost
    return copy
