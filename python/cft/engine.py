"""The choice between the 16-bit and the 32-bit build of the solver.

``_bindings`` and ``_engine`` have 16-bit row indices, so they take at most 32767 rows;
``_bindings_wide`` and ``_engine_wide`` are the same modules compiled with 32-bit row
indices. Instances of at most 32767 rows keep the 16-bit build and its results; the tool
path (``cft solve``, ``cft check``, :func:`cft.read`, :func:`cft.solve`) takes the wide
build for larger ones.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from . import _bindings, _bindings_wide, _engine, _engine_wide
from .io.formats import MAX_NARROW_ROWS

AnyEnvironment = Union[_bindings.Environment, _bindings_wide.Environment]
AnyInstance = Union[_bindings.Instance, _bindings_wide.Instance]
AnySolution = Union[_bindings.Solution, _bindings_wide.Solution]
AnySolveReport = Union[_engine.SolveReport, _engine_wide.SolveReport]
AnySolveControl = Union[_engine.SolveControl, _engine_wide.SolveControl]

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


def solve(
    env: AnyEnvironment,
    inst: AnyInstance,
    init: AnySolution,
    *,
    progress: Callable[[Any], object] | None = None,
    **options: Any,
) -> AnySolveReport:
    """Calls ``solve`` of the engine of `inst`'s build, with `env` and `init` copied into
    that build when needed; `options` are the keywords of ``_engine.solve``. `progress`
    gets the Progress records of that build."""
    if isinstance(inst, _bindings_wide.Instance):
        return _engine_wide.solve(
            inst, _wide_solution(init), wide_environment(env), progress=progress, **options
        )
    if isinstance(env, _bindings_wide.Environment):
        msg = "an instance of at most 32767 rows needs a _bindings.Environment"
        raise TypeError(msg)
    return _engine.solve(inst, _narrow_solution(init), env, progress=progress, **options)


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
