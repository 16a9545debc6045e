"""A set-covering heuristic solver with a C++ core.

``solve`` and ``read`` are the Python face (``SolveControl``, ``on_cover``, ``gap`` and
``target`` steer a solve; ``plot`` draws its trace; ``write_solution`` writes its cover),
and ``bench.run`` sets it against MIP solvers; the compiled module ``cft._bindings``
holds the solver's records and functions, whose names are re-exported here
(``Instance`` as a subclass that checks each column it takes).
"""

import importlib
from importlib.metadata import PackageNotFoundError, version
from types import ModuleType
from typing import TYPE_CHECKING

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
from .distributed.batch import solve_batch
from .distributed.ray_solve import solve_on_ray
from .engine import Cover, TracePoint
from .io.formats import FormatError, InputError, ReadError
from .solver.api import SolveControl, solve, write_solution
from .solver.arrays import InstanceArrays
from .solver.inputs import CostPrecisionWarning, Instance, ModelWarning, read
from .solver.picture import plot, write_trace
from .solver.result import Interrupted, Result
from .solver.settings import SettingError

if TYPE_CHECKING:
    from . import bench as bench
    from . import pulp as pulp
    from . import pyomo as pyomo

# The benchmark package and the modeling libraries' interfaces are imported on first use,
# so that ``import cft`` loads neither them nor the libraries they need.
_ON_ACCESS = ("bench", "pulp", "pyomo")


def __getattr__(name: str) -> ModuleType:
    if name in _ON_ACCESS:
        return importlib.import_module(f".{name}", __name__)
    msg = f"module {__name__!r} has no attribute {name!r}"
    raise AttributeError(msg)


try:
    __version__ = version(DIST)
except PackageNotFoundError:  # pragma: no cover - running from a source tree
    __version__ = "0.0.0"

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
