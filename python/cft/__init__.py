"""A set-covering heuristic solver with a C++ core.

``solve`` and ``read`` are the Python face (``SolveControl``, ``on_cover``, ``gap`` and
``target`` steer a solve; ``plot`` draws its trace; ``write_solution`` writes its cover),
and ``bench.run`` sets it against MIP solvers; the compiled module ``cft._bindings``
holds the solver's records and functions, whose names are re-exported here
(``Instance`` as a subclass that checks each column it takes).
"""

import importlib
from types import ModuleType
from typing import TYPE_CHECKING, Any

from . import _native  # noqa: F401 - loads the engine's MIP libraries before the engine
from ._bindings import (
    CftResult,
    DualState,
    Environment,
    FileData,
    Solution,
    SparseBinMat,
    fill_rows_from_cols,
    parse_inst_and_initsol,
    run,
)
from ._dist import DIST
from .engine import Cover, TracePoint
from .io.formats import FormatError, InputError, ReadError
from .solver.api import SolveControl, solve, write_solution
from .solver.arrays import InstanceArrays
from .solver.inputs import CostPrecisionWarning, Instance, ModelWarning, read
from .solver.picture import plot, write_trace
from .solver.result import Interrupted, Result
from .solver.settings import SettingError
from .status import Status

if TYPE_CHECKING:
    from . import bench as bench
    from . import pulp as pulp
    from . import pyomo as pyomo
    from .distributed.batch import solve_batch as solve_batch
    from .distributed.ray_solve import solve_on_ray as solve_on_ray

    __version__: str

# Imported on first use, so that ``import cft`` loads neither these modules nor what they
# need: the benchmark package (and through it the MIP solvers' Python packages), the
# modeling libraries' interfaces, and the batch and Ray runners (multiprocessing, Ray).
# A name maps to its module and the attribute taken from it (None: the module itself).
_ON_ACCESS: dict[str, tuple[str, str | None]] = {
    "bench": (".bench", None),
    "pulp": (".pulp", None),
    "pyomo": (".pyomo", None),
    "solve_batch": (".distributed.batch", "solve_batch"),
    "solve_on_ray": (".distributed.ray_solve", "solve_on_ray"),
}


def _version() -> str:
    # importlib.metadata is slow to import: the version is read when asked for.
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version(DIST)
    except PackageNotFoundError:  # pragma: no cover - running from a source tree
        return "0.0.0"


def __getattr__(name: str) -> Any:
    if name == "__version__":
        value: Any = _version()
        globals()[name] = value
        return value
    if name not in _ON_ACCESS:
        msg = f"module {__name__!r} has no attribute {name!r}"
        raise AttributeError(msg)
    module_name, attribute = _ON_ACCESS[name]
    module: ModuleType = importlib.import_module(module_name, __name__)
    value = module if attribute is None else getattr(module, attribute)
    globals()[name] = value  # later lookups find it without this function
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *_ON_ACCESS, "__version__"})


__all__ = [
    "CftResult",
    "CostPrecisionWarning",
    "Cover",
    "DualState",
    "Environment",
    "FileData",
    "FormatError",
    "InputError",
    "Instance",
    "InstanceArrays",
    "Interrupted",
    "ModelWarning",
    "ReadError",
    "Result",
    "SettingError",
    "Solution",
    "SolveControl",
    "SparseBinMat",
    "Status",
    "TracePoint",
    "__version__",
    "bench",
    "fill_rows_from_cols",
    "parse_inst_and_initsol",
    "plot",
    "read",
    "run",
    "solve",
    "solve_batch",
    "solve_on_ray",
    "write_solution",
    "write_trace",
]
