"""The tool's instance readers: RAIL, SCP, CVRP and MPS files, plain or gzip-compressed.

Each reader takes a whole file or refuses it with the file name and line number. They
give the columns as arrays (0-based rows), the costs in double precision as written,
and how the input numbers its rows, so that messages can speak the file's language.
The SCP reader takes a row's count and its columns on one line as well as on separate
lines. The format of a file is the one whose reader takes it; the file name only
settles a tie. An instance of more than 32767 rows goes to the solver's build with
32-bit row indices.
"""

from __future__ import annotations

import gzip
import zlib
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

FORMATS = ("RAIL", "SCP", "CVRP", "MPS")

# The default build has 16-bit row indices and 0x7fff marks a removed row, so it takes
# at most 32767 rows; larger instances go to the build with 32-bit row indices, whose
# largest index marks a removed row.
MAX_NARROW_ROWS = 32767
MAX_ROWS = 2**31 - 1

IntArray = npt.NDArray[np.int64]
_INT64 = np.iinfo(np.int64)
FloatArray = npt.NDArray[np.float64]


class FormatError(ValueError):
    """The format of an instance file cannot be told or is not known."""


class InputError(ValueError):
    """An instance that cannot be solved as given: too many rows, a row no column covers."""


class InitialCoverError(InputError):
    """A starting solution that is no cover of its instance; ``why`` says where it fails
    (a row as the input numbers it), as ``cft check`` says it."""

    def __init__(self, why: str) -> None:
        super().__init__(f"the initial solution is no cover: {why}")
        self.why = why


class ReadError(FormatError):
    """A file that its reader refuses, with the line where reading stopped."""

    def __init__(self, path: Path, line: int | None, reason: str) -> None:
        where = f"{path}:{line}" if line is not None else str(path)
        super().__init__(f"{where}: {reason}")
        self.path, self.line, self.reason = path, line, reason


def check_row_count(nrows: int, source: str) -> None:
    """Refuses an instance with more rows than the solver can index: the one place that
    knows the limit, for files and Python inputs alike.
    """
    if nrows > MAX_ROWS:
        msg = f"{source} has {nrows} rows; the solver supports at most {MAX_ROWS} rows"
        raise InputError(msg)


def normalize_format(name: str) -> str:
    """Returns the reader name for a format given in any case ('rail' -> 'RAIL')."""
    upper = name.upper()
    if upper not in FORMATS:
        allowed = ", ".join(f.lower() for f in FORMATS)
        msg = f"unknown format {name!r}; expected one of {allowed}"
        raise FormatError(msg)
    return upper


def _base_name(path: Path) -> str:
    name = path.name.lower()
    return name[:-3] if name.endswith(".gz") else name


def format_from_name(path: Path) -> str | None:
    """Returns the format a file name hints at (.mps, rail*, scp*), or None."""
    name = _base_name(path)
    if name.endswith(".mps"):
        return "MPS"
    if name.startswith("rail"):
        return "RAIL"
    if name.startswith("scp"):
        return "SCP"
    return None


@dataclass
class Parsed:
    """A file's instance as arrays: column j covers rows idxs[begs[j]:begs[j+1]]."""

    path: Path
    format: str
    nrows: int
    begs: IntArray
    idxs: IntArray
    costs: FloatArray
    cost_lines: Sequence[int]
    init: list[int] | None = None
    row_base: int = 0
    row_names: list[str] | None = None
    notes: list[str] = field(default_factory=list)

    def row_label(self, row: int) -> str:
        """Returns a 0-based row as the file names it."""
        if self.row_names is not None:
            return repr(self.row_names[row])
        return str(row + self.row_base)


def check_file(path: Path, what: str) -> None:
    """Raises OSError with one plain line unless `path` is a file: a folder is named as one."""
    if path.is_dir():
        msg = f"{path} is a folder, not {what}"
        raise IsADirectoryError(msg)
    if not path.exists():
        msg = f"no such file: {path}"
        raise FileNotFoundError(msg)


def read_text(path: Path) -> str:
    """Returns the text of a plain or gzip-compressed file; a .gz file that does not
    decompress whole is refused with a ReadError naming it.
    """
    check_file(path, "an instance file")
    if path.name.lower().endswith(".gz"):
        try:
            with gzip.open(path, "rb") as f:
                data = f.read()
        except EOFError:
            raise ReadError(path, None, "the gzip data end early (a truncated file?)") from None
        except (gzip.BadGzipFile, zlib.error) as err:
            raise ReadError(path, None, f"not readable as gzip data: {err}") from None
    else:
        data = path.read_bytes()
    return data.decode("latin-1")


def _ints(tokens: Sequence[str], where: Callable[[int], int], path: Path, what: str) -> IntArray:
    """Converts tokens to integers; a bad one is reported at its line."""
    try:
        return np.array(tokens, dtype=np.int64) if tokens else np.zeros(0, np.int64)
    except (ValueError, OverflowError):
        for i, t in enumerate(tokens):
            try:
                int(t)
            except ValueError:
                raise ReadError(path, where(i), f"{what} {t!r} is not an integer") from None
        raise ReadError(path, None, f"a {what} is out of range") from None


def _floats(tokens: Sequence[str], lines: Sequence[int], path: Path) -> FloatArray:
    try:
        return np.array(tokens, dtype=np.float64)
    except ValueError:
        for t, line in zip(tokens, lines, strict=True):
            try:
                float(t)
            except ValueError:
                raise ReadError(path, line, f"cost {t!r} is not a number") from None
        raise


def _header(lines: Sequence[str], path: Path) -> tuple[int, int]:
    tokens = lines[0].split() if lines else []
    if len(tokens) != 2:
        raise ReadError(path, 1, "the first line must hold the numbers of rows and columns")
    m, n = (int(v) for v in _ints(tokens, lambda _: 1, path, "size"))
    if m < 0 or n < 0:
        raise ReadError(path, 1, f"the numbers of rows and columns cannot be negative ({m} {n})")
    check_row_count(m, str(path))
    return m, n


def _check_range(
    values: IntArray, low: int, high: int, where: Callable[[int], int], path: Path, what: str
) -> None:
    bad = np.flatnonzero((values < low) | (values > high))
    if bad.size:
        i = int(bad[0])
        raise ReadError(path, where(i), f"{what} {values[i]} is outside {low}..{high}")


def _line_of(counts: Sequence[int] | IntArray, first_line: int) -> Callable[[int], int]:
    """Maps the index of a token among lines of `counts` tokens to its line number."""
    ends = np.cumsum(np.asarray(counts, dtype=np.int64))
    return lambda i: first_line + int(np.searchsorted(ends, i, side="right"))


def sorted_unique(values: IntArray) -> IntArray:
    """Returns the distinct values in increasing order (by sorting: faster than hashing)."""
    values = np.sort(values)
    if values.size < 2:
        return values
    return values[np.concatenate(([True], values[1:] != values[:-1]))]


def _csc(ncols: int, cols: IntArray, rows: IntArray) -> tuple[IntArray, IntArray]:
    """Returns begs, idxs of the entries (column, row): each column's rows in the order
    the file gives them, a repeated row once.
    """
    if cols.size > 1 and not bool(np.all(cols[1:] >= cols[:-1])):
        order = np.argsort(cols, kind="stable")
        cols, rows = cols[order], rows[order]
    key = cols * (MAX_ROWS + 1) + rows
    ordered = np.argsort(key, kind="stable")
    same = key[ordered[1:]] == key[ordered[:-1]]
    if same.any():
        keep = np.ones(key.size, dtype=bool)
        keep[ordered[1:][same]] = False
        cols, rows = cols[keep], rows[keep]
    begs = np.zeros(ncols + 1, dtype=np.int64)
    np.cumsum(np.bincount(cols, minlength=ncols), out=begs[1:])
    return begs, rows.astype(np.int64)


_BLANKS = np.zeros(256, dtype=bool)
_BLANKS[[9, 10, 11, 12, 13, 32]] = True


def _tokens_per_line(text: str) -> IntArray:
    """Returns the number of blank-separated tokens on each line of `text`."""
    data = np.frombuffer(text.encode("latin-1"), dtype=np.uint8)
    if not data.size:
        return np.zeros(0, dtype=np.int64)
    blank = _BLANKS[data]
    starts = ~blank
    starts[1:] &= blank[:-1]
    newline = data == 10
    line = np.cumsum(newline) - newline
    nlines = int(line[-1]) + 1
    return np.bincount(line[starts], minlength=nlines).astype(np.int64)


def _object_ints(
    tokens: npt.NDArray[Any], where: Callable[[int], int], path: Path, what: str
) -> IntArray:
    try:
        return tokens.astype(np.int64)
    except (ValueError, OverflowError, TypeError):
        for i, t in enumerate(tokens.tolist()):
            try:
                value = int(t)
            except ValueError:
                raise ReadError(path, where(i), f"{what} {t!r} is not an integer") from None
            # Python's integers have no bounds; the arrays' do.
            if not _INT64.min <= value <= _INT64.max:
                raise ReadError(path, where(i), f"{what} {t!r} is out of range") from None
        raise


def _check_costs(values: FloatArray, lines: Sequence[int], path: Path) -> None:
    bad = np.flatnonzero(~np.isfinite(values) | (values < 0))
    if bad.size:
        j = int(bad[0])
        raise ReadError(
            path, lines[j], f"cost {float(values[j])!r} must be finite and non-negative"
        )


def _column_lines(
    text: str, path: Path, fields: int, what: str
) -> tuple[int, int, IntArray, npt.NDArray[Any], IntArray]:
    """Splits a file of a header and one line per column whose first `fields` tokens
    are fixed; returns m, n, the token index of each column line, the tokens and the
    counts of further tokens per column.
    """
    first = text.split("\n", 1)[0]
    m, n = _header([first], path)
    counts = _tokens_per_line(text)
    body = counts[1 : n + 1]
    if body.size < n:
        raise ReadError(path, counts.size + 1, f"the file ends after {body.size} of {n} columns")
    short = np.flatnonzero(body < fields)
    if short.size:
        raise ReadError(path, int(short[0]) + 2, what)
    tokens = np.array(text.split(), dtype=object)
    starts = 2 + np.concatenate(([0], np.cumsum(body)))[:n].astype(np.int64)
    return m, n, starts, tokens, counts


def _entries(starts: IntArray, skip: int, lens: IntArray) -> IntArray:
    """Token indices of the entries after the first `skip` tokens of each line."""
    total = int(lens.sum())
    before = np.concatenate(([0], np.cumsum(lens)))[: lens.size].astype(np.int64)
    return np.arange(total, dtype=np.int64) + np.repeat(starts + skip - before, lens)


class _LazyLines(Sequence[int]):
    """Line numbers of the tokens start..start+count, computed when a message needs one."""

    def __init__(self, line_of: Callable[[int], int], start: int, count: int) -> None:
        self._line_of, self._start, self._count = line_of, start, count

    def __len__(self) -> int:
        return self._count

    def __getitem__(self, i: Any) -> Any:
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(self._count))]
        if not 0 <= i < self._count:
            raise IndexError(i)
        return self._line_of(self._start + i)
