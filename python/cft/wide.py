"""The choice between the 16-bit and the 32-bit build of the solver.

``_bindings`` and ``_signals`` have 16-bit row indices, so they take at most 32767 rows;
``_bindings_wide`` and ``_signals_wide`` are the same modules compiled with 32-bit row
indices. Instances of at most 32767 rows keep the 16-bit build and its results; the tool
path (``cft solve``, ``cft check``, :func:`cft.read`, :func:`cft.solve`) takes the wide
build for larger ones.
"""

from __future__ import annotations

from typing import Union

from . import _bindings, _bindings_wide, _signals, _signals_wide
from .formats import MAX_NARROW_ROWS

AnyEnvironment = Union[_bindings.Environment, _bindings_wide.Environment]
AnyInstance = Union[_bindings.Instance, _bindings_wide.Instance]
AnySolution = Union[_bindings.Solution, _bindings_wide.Solution]
AnyResult = Union[_bindings.CftResult, _bindings_wide.CftResult]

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


def new_instance(nrows: int, begs: list[int], idxs: list[int], costs: list[float]) -> AnyInstance:
    """Returns an Instance of the build that takes `nrows` rows, with the columns
    idxs[begs[j]:begs[j+1]] and their costs, not prepared."""
    if nrows > MAX_NARROW_ROWS:
        wide = _bindings_wide.Instance()
        wide.cols.idxs, wide.cols.begs, wide.costs = idxs, begs, costs
        return wide
    inst = _bindings.Instance()
    inst.cols.idxs, inst.cols.begs, inst.costs = idxs, begs, costs
    return inst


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


def environment_for(inst: AnyInstance, env: AnyEnvironment) -> AnyEnvironment:
    """Returns `env`, or its copy in the 32-bit build when `inst` belongs to that build."""
    return wide_environment(env) if is_wide(inst) else env


def solution_for(inst: AnyInstance, sol: AnySolution) -> AnySolution:
    """Returns `sol`, or its copy in the build of `inst` when it belongs to the other one."""
    return _wide_solution(sol) if is_wide(inst) else _narrow_solution(sol)


def empty_solution(inst: AnyInstance) -> AnySolution:
    """Returns a Solution without columns, of the build of `inst`."""
    return _bindings_wide.Solution() if is_wide(inst) else _bindings.Solution()


def run(env: AnyEnvironment, inst: AnyInstance, init: AnySolution) -> AnyResult:
    """Calls ``run`` of the build that `inst` belongs to; `env` must belong to it too."""
    if isinstance(inst, _bindings_wide.Instance):
        if not isinstance(env, _bindings_wide.Environment):
            msg = "an instance of more than 32767 rows needs the Environment of environment_for"
            raise TypeError(msg)
        return _bindings_wide.run(env, inst, _wide_solution(init))
    if isinstance(env, _bindings_wide.Environment):
        msg = "an instance of at most 32767 rows needs a _bindings.Environment"
        raise TypeError(msg)
    return _bindings.run(env, inst, _narrow_solution(init))


def attach_stop(env: AnyEnvironment) -> None:
    """Makes Ctrl-C a stop request for searches with `env` (see ``_signals.attach``)."""
    if isinstance(env, _bindings_wide.Environment):
        _signals_wide.attach(env)
    else:
        _signals.attach(env)


def detach_stop(env: AnyEnvironment) -> bool:
    """Undoes attach_stop; returns whether Ctrl-C was pressed meanwhile."""
    if isinstance(env, _bindings_wide.Environment):
        return _signals_wide.detach(env)
    return _signals.detach(env)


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
