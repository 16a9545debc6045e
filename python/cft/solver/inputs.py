"""Every input that :func:`cft.solve` takes, turned into the solver's Instance and Solution.

A file goes through its reader; a SciPy sparse matrix, a dense NumPy array or an iterable of
``(rows, cost)`` pairs is checked here (indices, shape, costs, uncovered rows) before one
pass in C++ builds the columns and the row lists. :class:`Instance`, the one built column by
column, checks each column as it is added."""

from __future__ import annotations

import math
import numbers
import os
import reprlib
import warnings
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Protocol, Union, cast

import numpy as np
import numpy.typing as npt

from .. import _bindings, _engine
from ..engine import (
    INSTANCE_TYPES,
    AnyInstance,
    cost_fault,
    from_csc,
    instance_fault,
    uncovered_message,
)
from ..io.check import check_columns
from ..io.formats import (
    MAX_NARROW_ROWS,
    MAX_ROWS,
    InitialCoverError,
    InputError,
    Parsed,
    ReadError,
    check_row_count,
    sorted_unique,
)
from ..io.reading import read_file
from .arrays import InstanceArrays, forget_arrays, instance_arrays
from .result import LARGEST_COST, float32_sum


class SparseMatrixLike(Protocol):
    """What solve() needs of a SciPy sparse matrix: its shape and a COO conversion."""

    shape: tuple[int, int]

    def tocoo(self) -> Any: ...


InstanceLike = Union[
    str,
    "os.PathLike[str]",
    AnyInstance,
    Iterable[tuple[Iterable[int], float]],
    SparseMatrixLike,
    npt.NDArray[Any],
]
CostsLike = Union[Sequence[float], npt.NDArray[Any]]
InitialLike = Union[Sequence[int], npt.NDArray[Any], _bindings.Solution]


class CostPrecisionWarning(UserWarning):
    """Reading changed costs: the solver holds them in single precision."""


class ModelWarning(UserWarning):
    """A model file (MPS, LP) read with a liberty: its objective's constant left out, or
    continuous columns read as 0-1 columns. The message names the file and the line."""


def check_initial_cover(parsed: Parsed, columns: Sequence[int]) -> None:
    """Raises InitialCoverError unless `columns` cover every row of the file `parsed`."""
    why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, columns)
    if why is not None:
        raise InitialCoverError(why)


def build_instance(
    nrows: int,
    begs: npt.NDArray[np.int64],
    idxs: npt.NDArray[np.int64],
    costs: npt.NDArray[np.float64],
    *,
    source: str,
    row_label: Callable[[int], str] = str,
) -> AnyInstance:
    """Returns a prepared Instance of columns given as CSC arrays (0-based rows, sorted):
    of ``_bindings`` (16-bit rows) for at most 32767 rows, else the engine's
    ``WideInstance`` (32-bit rows).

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
        msg = f"column {j} of {source}: {cost_fault(float(costs[j]))}"
        raise InputError(msg)
    # One pass in C++ over the arrays' buffers builds the columns and the row lists.
    return from_csc(nrows, begs, idxs, single.astype(np.float64))


def _check_file_costs(parsed: Parsed) -> None:
    """Refuses, at its line, the first cost of a file that single precision, the
    solver's, cannot hold (or that is negative or not a number)."""
    with np.errstate(over="ignore"):
        single = parsed.costs.astype(np.float32)
    bad = np.flatnonzero(~np.isfinite(single) | (single < 0))
    if bad.size:
        j = int(bad[0])
        cost = float(parsed.costs[j])
        if math.isfinite(cost) and cost >= 0:
            biggest = float(np.finfo(np.float32).max)
            why = f"cost {cost!r} is beyond single precision, the solver's (at most {biggest!r})"
        else:
            why = f"cost {cost!r} must be finite and non-negative"
        raise ReadError(parsed.path, parsed.cost_line(j), why)


def _rounding_note(parsed: Parsed) -> str | None:
    costs = parsed.costs
    if parsed.rounded is not None:  # counted by the reader as it built the Instance
        count, j = parsed.rounded
    else:
        changed = np.flatnonzero(costs.astype(np.float32).astype(np.float64) != costs)
        count, j = changed.size, int(changed[0]) if changed.size else -1
    if not count:
        return None
    held = float(np.float32(costs[j]))
    return (
        f"{parsed.path}: {count} cost(s) change in single precision, the solver's; "
        f"line {parsed.cost_line(j)}: {float(costs[j])!r} is held as {held!r}"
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
    parsed = read_file(Path(path), format, build=True, unit_costs=unit_costs)
    if unit_costs:
        parsed.costs = np.ones_like(parsed.costs)
    # The reader builds the Instance of at most 32767 rows that needs no refusal; the
    # checks and the build of 32-bit rows are build_instance's.
    inst = parsed.instance
    parsed.instance = None
    if inst is None:
        _check_file_costs(parsed)
        inst = build_instance(
            parsed.nrows,
            parsed.begs,
            parsed.idxs.astype(np.int64),
            parsed.costs,
            source=str(parsed.path),
            row_label=parsed.row_label,
        )
    if parsed.init:
        # The file's own starting columns: a fault of the file, named at their line.
        why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, parsed.init)
        if why is not None:
            raise ReadError(
                parsed.path, parsed.init_line or None, f"the starting columns are no cover: {why}"
            )
    init = initial_solution(inst, parsed.init or None)
    return Loaded(parsed, inst, init, None if unit_costs else _rounding_note(parsed))


def read(path: str | Path, format: str | None = None, *, unit_costs: bool = False) -> AnyInstance:
    """Reads an instance file (optionally gzip-compressed) into an :class:`Instance`, or
    beyond 32767 rows a ``WideInstance`` (32-bit rows); both give their arrays as
    ``arrays``, ``column_rows(j)`` and ``row_columns(i)``.

    ``format`` is one of rail, scp, cvrp, mps, lp in any case; without it the format is the
    one whose reader takes the whole file (the file name settles a tie). Warns with
    :class:`CostPrecisionWarning` when a cost changes in single precision, and with
    :class:`ModelWarning` when an MPS or LP model is read with a liberty (its objective's
    constant left out, continuous columns read as 0-1).
    """
    loaded = load(path, format, unit_costs=unit_costs)
    for note in loaded.parsed.notes:
        warnings.warn(note, ModelWarning, stacklevel=2)
    if loaded.note:
        warnings.warn(loaded.note, CostPrecisionWarning, stacklevel=2)
    if isinstance(loaded.inst, _bindings.Instance):
        return adopt(loaded.inst)
    return loaded.inst


def _index_values(values: Any, what: str) -> npt.NDArray[np.int64]:
    """Returns `values` as a flat array of 64-bit integers. Refuses anything but integers
    with TypeError, as ``initial=`` does, rather than truncating a row 1.7 to 1 (an empty
    list, which NumPy makes float, is taken), and unsigned values beyond 64-bit signed."""
    if isinstance(values, Iterable) and not isinstance(values, (np.ndarray, Sequence)):
        values = list(values)  # a set, a range's iterator, a generator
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


def _costs_of(costs: Any, ncols: int) -> npt.NDArray[np.float64]:
    """The costs of `ncols` columns as given (all 1 when None)."""
    if costs is None:
        return np.ones(ncols, dtype=np.float64)
    values = np.asarray(costs, dtype=np.float64).reshape(-1)
    if values.size != ncols:
        msg = f"costs has {values.size} entries but the matrix has {ncols} columns"
        raise InputError(msg)
    return values


def _from_csc_parts(
    nrows: int, ncols: int, rows: npt.NDArray[Any], cols: npt.NDArray[Any], costs: Any, source: str
) -> AnyInstance:
    check_row_count(nrows, source)
    if nrows < 0 or ncols < 0:
        msg = f"{source} has shape ({nrows}, {ncols}); a shape cannot be negative"
        raise InputError(msg)
    values = _costs_of(costs, ncols)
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


CompressedArrays = tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[Any]]


def _compressed_arrays(matrix: Any, nrows: int, ncols: int) -> CompressedArrays | None:
    """Returns indptr, indices and data of a CSC or CSR matrix (None for other formats),
    checked: SciPy's own conversions trust indptr and read past the arrays when it is
    corrupt."""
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
    return indptr, indices, data


def _is_canonical_csc(arrays: CompressedArrays, nrows: int) -> bool:
    """Whether checked CSC arrays list each column's rows increasing, once each, all within
    the matrix and with no zero value: then they are the instance's columns as they stand.
    Only a one-byte mask the size of the matrix is made."""
    indptr, indices, data = arrays
    if indices.size == 0:
        return True
    if np.count_nonzero(data) != data.size or indices.min() < 0 or indices.max() >= nrows:
        return False
    # Positions where the rows do not increase must each start a column.
    drops = np.flatnonzero(indices[1:] <= indices[:-1]) + 1
    at = np.searchsorted(indptr, drops)
    return bool(np.all(indptr[np.minimum(at, indptr.size - 1)] == drops))


def _from_matrix(matrix: SparseMatrixLike, costs: Any) -> AnyInstance:
    nrows, ncols = (int(x) for x in matrix.shape)
    check_row_count(nrows, "the matrix")  # before anything is read or sized by it
    arrays = _compressed_arrays(matrix, nrows, ncols)
    csc = getattr(matrix, "format", None) == "csc"
    if csc and arrays is not None and _is_canonical_csc(arrays, nrows):
        # The common case needs none of the general path's copies and sorts, which cost
        # several times the matrix on ten million entries.
        values = _costs_of(costs, ncols)
        return build_instance(nrows, arrays[0], arrays[1], values, source="the matrix")
    entries = None
    if arrays is not None:
        indptr, indices, data = arrays
        keep = data != 0
        lines = indptr.size - 1
        outer = np.repeat(np.arange(lines, dtype=np.int64), np.diff(indptr))[keep]
        inner = indices[keep]
        entries = (inner, outer) if csc else (outer, inner)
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
    _check_binary(array)
    rows, cols = np.nonzero(array)
    return _from_csc_parts(nrows, ncols, rows, cols, costs, "the matrix")


def _check_binary(array: npt.NDArray[Any]) -> None:
    """Refuses a dense matrix with an entry other than 0 and 1 (-1, 0.5, NaN, a string),
    naming the first by its row and column: such a matrix states no covers."""
    if array.dtype == np.bool_:
        return
    with np.errstate(invalid="ignore"):
        bad = np.asarray((array != 0) & (array != 1), dtype=bool)
    if not bad.any():
        return
    i, j = np.unravel_index(int(np.argmax(bad)), bad.shape)
    value = array[i, j]
    shown = value.item() if isinstance(value, np.generic) else value
    msg = f"the matrix has {shown!r} at row {i}, column {j}; its entries must be 0 or 1"
    raise InputError(msg)


def _kind(value: object) -> str:
    return f"{type(value).__name__} {reprlib.repr(value)}"


INSTANCE_KINDS = (
    "a file path (str or pathlib.Path), an Instance, (rows, cost) pairs, "
    "a SciPy sparse matrix or a NumPy array"
)


def _pairs(columns: object) -> list[tuple[Any, float]]:
    """Returns the (rows, cost) pairs of an iterable, read once; refuses anything else
    naming what was given."""
    if isinstance(columns, (bytes, bytearray)):
        given = _kind(columns)
        msg = f"an instance is {INSTANCE_KINDS}; got {given} (decode a path with os.fsdecode)"
        raise TypeError(msg)
    if isinstance(columns, Mapping) or not isinstance(columns, Iterable):
        msg = f"an instance is {INSTANCE_KINDS}; got {_kind(columns)}"
        raise TypeError(msg)
    pairs = []
    for j, pair in enumerate(columns):
        text_like = isinstance(pair, (str, bytes, Mapping))
        items = tuple(pair) if isinstance(pair, Iterable) and not text_like else ()
        if len(items) != 2:
            msg = f"column {j} is {_kind(pair)}, not a (rows, cost) pair"
            raise TypeError(msg)
        rows, cost = items
        if not isinstance(cost, numbers.Real):
            msg = f"the cost of column {j} is {_kind(cost)}, not a number"
            raise TypeError(msg)
        pairs.append((rows, float(cost)))
    return pairs


def _from_columns(columns: object) -> AnyInstance:
    pairs = _pairs(columns)
    lists = [_index_values(rows, f"the rows of column {j}") for j, (rows, _) in enumerate(pairs)]
    costs = np.array([cost for _, cost in pairs], dtype=np.float64)
    lens = np.array([len(x) for x in lists], dtype=np.int64)
    rows = np.concatenate(lists) if lists else np.zeros(0, np.int64)
    if rows.size and rows.min() < 0:
        msg = f"row index {int(rows.min())} is negative; rows count from 0"
        raise InputError(msg)
    nrows = int(rows.max()) + 1 if rows.size else 0
    cols = np.repeat(np.arange(len(lists), dtype=np.int64), lens)
    return _from_csc_parts(nrows, len(lists), rows, cols, costs, "the instance")


if TYPE_CHECKING:
    _Pybind11Type = _bindings._Pybind11Type
else:
    _Pybind11Type = type(_bindings.Instance)


class _InstanceType(_Pybind11Type):
    # Every Instance of the compiled module counts as one: read() and copies make those.
    def __instancecheck__(cls, obj: object) -> bool:
        return isinstance(obj, _bindings.Instance)


class Instance(_bindings.Instance, metaclass=_InstanceType):
    """An instance built column by column: ``add(rows, cost)`` appends a column covering
    the 0-based `rows` (at most 32767 rows in all; (rows, cost) pairs or a matrix take
    more) and returns its index; ``prepare()`` builds the row lists, which :func:`cft.solve`
    does on a copy when they are stale.

    A column that cannot be solved is refused as it is added: rows that are not integers
    and a cost that is not a number with TypeError, a negative row, one beyond the
    32767th and a cost that is negative, not finite or beyond single precision with
    :class:`InputError`. ``prepare`` names a row that no column covers with InputError.
    Any Instance of ``cft._bindings`` is an instance of this class for ``isinstance``;
    :func:`read` returns one of this class.

    ``arrays`` holds the instance as read-only NumPy arrays (:class:`InstanceArrays`:
    ``costs``, the column lists ``col_begs``/``col_rows`` and the row lists
    ``row_begs``/``row_cols``), built once and again only after a change;
    ``column_rows(j)`` and ``row_columns(i)`` are views into them. (``cols``, ``rows`` and
    ``costs`` are the compiled module's and copy the whole list at each access.)
    """

    def __setattr__(self, name: str, value: object) -> None:
        forget_arrays(self)
        super().__setattr__(name, value)

    @property
    def arrays(self) -> InstanceArrays:
        """The instance as read-only NumPy arrays, built on first use."""
        return instance_arrays(self)

    def column_rows(self, j: int) -> npt.NDArray[np.int32]:
        """The rows that column `j` covers, as listed: a read-only view."""
        return self.arrays.column_rows(j)

    def row_columns(self, i: int) -> npt.NDArray[np.int64]:
        """The columns that cover row `i`, increasing: a read-only view."""
        return self.arrays.row_columns(i)

    def add(self, rows: Iterable[int], cost: float, /) -> int:
        j = len(self.cols)
        idxs = _index_values(rows, f"the rows of column {j}")
        if idxs.size and idxs.min() < 0:
            msg = f"column {j} lists row {int(idxs.min())}; rows count from 0"
            raise InputError(msg)
        if idxs.size and idxs.max() >= MAX_NARROW_ROWS:
            msg = (
                f"column {j} lists row {int(idxs.max())}, beyond the {MAX_NARROW_ROWS} rows "
                "an Instance holds; give (rows, cost) pairs or a matrix to cft.solve for more"
            )
            raise InputError(msg)
        if not isinstance(cost, numbers.Real):
            msg = f"the cost of column {j} is {_kind(cost)}, not a number"
            raise TypeError(msg)
        why = cost_fault(float(cost))
        if why is not None:
            msg = f"column {j}: {why}"
            raise InputError(msg)
        forget_arrays(self)
        return super().add(idxs.tolist(), float(cost))

    def prepare(self) -> None:
        forget_arrays(self)
        try:
            super().prepare()
        except RuntimeError:
            why = instance_fault(self)
            if why is not None:
                raise InputError(why) from None
            raise

    def copy(self) -> Instance:
        return adopt(_bindings.Instance.copy(self))


def adopt(inst: _bindings.Instance) -> Instance:
    """Returns `inst` as an :class:`Instance`: its contents move in constant time and
    `inst` is left empty."""
    if type(inst) is Instance:
        return inst
    out = Instance()
    _engine.swap_instances(out, inst)
    return out


def to_instance(
    instance: InstanceLike, costs: CostsLike | None = None, format: str | None = None
) -> tuple[AnyInstance, _bindings.Solution, str | None]:
    """Returns an Instance for any input that :func:`solve` accepts (a ``WideInstance`` of
    32-bit rows beyond 32767 rows), the starting solution the input holds (a CVRP file's),
    and a note on changed costs.
    """
    if isinstance(instance, os.PathLike):
        instance = Path(os.fsdecode(instance))
    if isinstance(instance, (str, Path)):
        if costs is not None:
            msg = "costs is only taken with a matrix; a file holds its own costs"
            raise TypeError(msg)
        loaded = load(instance, format)
        return loaded.inst, loaded.init, loaded.note
    if format is not None:
        msg = "format is only taken with a file path"
        raise TypeError(msg)
    if isinstance(instance, INSTANCE_TYPES):
        if costs is not None:
            msg = "costs is only taken with a matrix; an Instance holds its own costs"
            raise TypeError(msg)
        return instance, _bindings.Solution(), None
    if hasattr(instance, "tocoo") and hasattr(instance, "shape"):
        inst = _from_matrix(cast(SparseMatrixLike, instance), costs)
    elif isinstance(instance, np.ndarray):
        inst = _from_dense(instance, costs)
    elif costs is not None:
        msg = "costs is only taken with a matrix; give (rows, cost) pairs instead"
        raise TypeError(msg)
    else:
        inst = _from_columns(instance)
    return inst, _bindings.Solution(), None


def initial_solution(inst: AnyInstance, initial: InitialLike | None) -> _bindings.Solution:
    """Returns a Solution (one kind for both row widths) for `initial` (column indices or a
    Solution): its columns checked, each once and sorted, and its cost the single
    precision sum of their costs, whatever cost a given Solution states. A sum beyond
    single precision is held as the largest float: the engine takes no infinite starting
    cost, and a Result states such a cover's cost in double precision.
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
    sol.cost = min(float32_sum(inst.costs, sol.idxs), LARGEST_COST)
    return sol
