"""A set-covering heuristic solver with a C++ core.

The compiled module is ``cft._bindings``; its public names are re-exported here.
"""

from importlib.metadata import PackageNotFoundError, version

from ._bindings import (
    CftResult,
    DualState,
    Environment,
    FileData,
    Instance,
    Solution,
    SparseBinMat,
    fill_rows_from_cols,
    parse_inst_and_initsol,
)

try:
    __version__ = version("cft")
except PackageNotFoundError:  # pragma: no cover - running from a source tree
    __version__ = "0.0.0"

__all__ = [
    "CftResult",
    "DualState",
    "Environment",
    "FileData",
    "Instance",
    "Solution",
    "SparseBinMat",
    "__version__",
    "fill_rows_from_cols",
    "parse_inst_and_initsol",
]
