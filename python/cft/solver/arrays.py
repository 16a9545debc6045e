"""An instance as NumPy arrays: its costs and its column and row lists in compressed form,
copied once from the engine's records and read without a copy per access.
"""

from __future__ import annotations

import importlib
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .. import _engine
from .._dist import DIST

_CACHE = "_cft_arrays"


@dataclass(frozen=True, eq=False)
class InstanceArrays:
    """The arrays of an instance, read only (a snapshot: take new ones after a change).

    ``costs[j]`` is the single-precision cost of column j; column j covers the rows
    ``col_rows[col_begs[j]:col_begs[j + 1]]`` (as the column lists them) and row i is
    covered by the columns ``row_cols[row_begs[i]:row_begs[i + 1]]`` (increasing).
    ``col_begs``/``col_rows`` are the CSC arrays of the 0/1 matrix (rows x columns) and
    ``row_begs``/``row_cols`` its CSR arrays; rows are counted up to the largest listed one.
    """

    costs: npt.NDArray[np.float32]
    col_begs: npt.NDArray[np.int64]
    col_rows: npt.NDArray[np.int32]
    row_begs: npt.NDArray[np.int64]
    row_cols: npt.NDArray[np.int64]

    @property
    def nrows(self) -> int:
        return len(self.row_begs) - 1

    @property
    def ncols(self) -> int:
        return len(self.costs)

    def column_rows(self, j: int) -> npt.NDArray[np.int32]:
        """The rows that column `j` covers: a view, not a copy."""
        j = _index(j, self.ncols, "column")
        return self.col_rows[self.col_begs[j] : self.col_begs[j + 1]]

    def row_columns(self, i: int) -> npt.NDArray[np.int64]:
        """The columns that cover row `i`, increasing: a view, not a copy."""
        i = _index(i, self.nrows, "row")
        return self.row_cols[self.row_begs[i] : self.row_begs[i + 1]]

    def to_scipy(self) -> Any:
        """The 0/1 matrix (rows x columns) as a SciPy CSC matrix sharing these arrays."""
        try:
            sparse: Any = importlib.import_module("scipy.sparse")
        except ModuleNotFoundError:
            msg = f"to_scipy needs SciPy: pip install scipy (or pip install '{DIST}[scipy]')"
            raise ModuleNotFoundError(msg) from None
        data = np.ones(len(self.col_rows), dtype=np.int8)
        return sparse.csc_matrix(
            (data, self.col_rows, self.col_begs), shape=(self.nrows, self.ncols), copy=False
        )


def _index(k: int, n: int, what: str) -> int:
    k = int(np.int64(k)) if isinstance(k, np.integer) else k
    if not isinstance(k, int) or isinstance(k, bool):
        msg = f"a {what} index is an integer, got {type(k).__name__}"
        raise TypeError(msg)
    if not -n <= k < n:
        msg = f"{what} {k} is outside 0..{n - 1}" if n else f"there is no {what} {k}"
        raise IndexError(msg)
    return k % n


def instance_arrays(inst: Any) -> InstanceArrays:
    """Returns the arrays of an Instance or a WideInstance, built on the first call and
    kept with the instance; an Instance builds them again once it has changed through
    ``add``, ``prepare`` or an assignment to ``cols``, ``rows`` or ``costs``."""
    stamp = len(inst.cols)
    held = getattr(inst, "__dict__", {}).get(_CACHE)
    if held is not None and held[0] == stamp:
        return held[1]  # type: ignore[no-any-return]
    arrays = InstanceArrays(*_engine.instance_arrays(inst))
    if hasattr(inst, "__dict__"):
        inst.__dict__[_CACHE] = (stamp, arrays)
    return arrays


def forget_arrays(inst: Any) -> None:
    """Drops the arrays kept with `inst` (it is about to change)."""
    getattr(inst, "__dict__", {}).pop(_CACHE, None)
