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
import math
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


def read_text(path: Path) -> str:
    """Returns the text of a plain or gzip-compressed file; a .gz file that does not
    decompress whole is refused with a ReadError naming it.
    """
    if not path.exists() or path.is_dir():
        msg = f"no such file: {path}"
        raise FileNotFoundError(msg)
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


def read_rail(text: str, path: Path) -> Parsed:
    """Column lines 'cost count row...' with 1-based rows."""
    m, n, starts, tokens, counts = _column_lines(
        text, path, 2, "a column line needs a cost and a count of rows"
    )
    extra = np.flatnonzero(counts[n + 1 :] > 0)
    if extra.size:
        raise ReadError(path, n + 2 + int(extra[0]), f"unexpected text after the {n} columns")
    lens = counts[1 : n + 1] - 2
    declared = _object_ints(tokens[starts + 1], lambda j: j + 2, path, "row count")
    wrong = np.flatnonzero(declared != lens)
    if wrong.size:
        j = int(wrong[0])
        raise ReadError(path, j + 2, f"the column declares {declared[j]} rows but lists {lens[j]}")
    ends = np.cumsum(lens)

    def where(i: int) -> int:
        return 2 + int(np.searchsorted(ends, i, side="right"))

    rows = _object_ints(tokens[_entries(starts, 2, lens)], where, path, "row")
    _check_range(rows, 1, m, where, path, "row")
    cost_lines = range(2, n + 2)
    values = _floats(tokens[starts].tolist(), cost_lines, path)
    _check_costs(values, cost_lines, path)
    cols = np.repeat(np.arange(n, dtype=np.int64), lens)
    begs, idxs = _csc(n, cols, rows - 1)
    return Parsed(path, "RAIL", m, begs, idxs, values, cost_lines, None, 1)


def read_cvrp(text: str, path: Path) -> Parsed:
    """Column lines 'cost bound row...' with 0-based rows, then a line of starting columns."""
    m, n, starts, tokens, counts = _column_lines(
        text, path, 2, "a column line needs a cost and a cost bound"
    )
    lens = counts[1 : n + 1] - 2
    cost_lines = range(2, n + 2)
    values = _floats(tokens[starts].tolist(), cost_lines, path)
    limits = _floats(tokens[starts + 1].tolist(), cost_lines, path)
    below = np.flatnonzero(limits < values)
    if below.size:
        j = int(below[0])
        raise ReadError(
            path,
            j + 2,
            f"the cost bound {float(limits[j])!r} is below the cost {float(values[j])!r}",
        )
    _check_costs(values, cost_lines, path)
    ends = np.cumsum(lens)

    def where(i: int) -> int:
        return 2 + int(np.searchsorted(ends, i, side="right"))

    rows = _object_ints(tokens[_entries(starts, 2, lens)], where, path, "row")
    _check_range(rows, 0, m - 1, where, path, "row")
    first_init = 2 + int(counts[1 : n + 1].sum())
    init_count = int(counts[n + 1]) if counts.size > n + 1 else 0
    init = _object_ints(
        tokens[first_init : first_init + init_count], lambda _: n + 2, path, "starting column"
    )
    _check_range(init, 0, n - 1, lambda _: n + 2, path, "starting column")
    extra = np.flatnonzero(counts[n + 2 :] > 0)
    if extra.size:
        raise ReadError(
            path, n + 3 + int(extra[0]), "unexpected text after the line of starting columns"
        )
    cols = np.repeat(np.arange(n, dtype=np.int64), lens)
    begs, idxs = _csc(n, cols, rows)
    return Parsed(path, "CVRP", m, begs, idxs, values, cost_lines, init.tolist(), 0)


def read_scp(text: str, path: Path) -> Parsed:
    """Costs, then per row its count and its 1-based columns, spread over lines at will."""
    m, n = _header([text.split("\n", 1)[0]], path)
    tokens = text.split()

    line_of: list[Callable[[int], int]] = []

    def where(i: int) -> int:
        # Line numbers only for messages: counted from the token index when needed.
        if not line_of:
            line_of.append(_line_of(_tokens_per_line(text), 1))
        return line_of[0](i)

    if len(tokens) < 2 + n:
        raise ReadError(path, where(len(tokens)), f"the file ends within the {n} costs")
    cost_lines = _LazyLines(where, 2, n)
    values = _floats(tokens[2 : 2 + n], cost_lines, path)
    _check_costs(values, cost_lines, path)
    rest = _object_ints(
        np.array(tokens[2 + n :], dtype=object),
        lambda i: where(2 + n + i),
        path,
        "row count or column",
    )
    pos = 0
    starts = np.empty(m, dtype=np.int64)
    sizes = np.empty(m, dtype=np.int64)
    total = len(rest)
    for r in range(m):
        if pos >= total:
            raise ReadError(path, where(2 + n + pos), f"the file ends after {r} of {m} rows")
        k = int(rest[pos])
        if k < 0 or pos + 1 + k > total:
            why = f"row {r + 1} declares {k} columns" + (
                "" if k < 0 else f" but the file holds only {total - pos - 1} more numbers"
            )
            raise ReadError(path, where(2 + n + pos), why)
        starts[r], sizes[r] = pos + 1, k
        pos += 1 + k
    if pos != total:
        raise ReadError(path, where(2 + n + pos), f"unexpected text after the {m} rows")
    nnz = int(sizes.sum())
    offsets = np.repeat(starts - np.concatenate(([0], np.cumsum(sizes)))[:m], sizes)
    entry = np.arange(nnz, dtype=np.int64) + offsets
    cols = rest[entry] if nnz else np.zeros(0, np.int64)
    _check_range(cols, 1, n, lambda i: where(2 + n + int(entry[i])), path, "column")
    rows = np.repeat(np.arange(m, dtype=np.int64), sizes)
    begs, idxs = _csc(n, cols - 1, rows)
    return Parsed(path, "SCP", m, begs, idxs, values, cost_lines, None, 1)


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


_SECTIONS = {"NAME", "ROWS", "COLUMNS", "RHS", "RANGES", "BOUNDS", "ENDATA", "OBJSENSE"}


def read_mps(text: str, path: Path) -> Parsed:
    """A covering model in free MPS: G rows with right-hand side 1, coefficients 1,
    non-negative costs, no bounds beyond 0-1. Free rows other than the objective are
    ignored; anything else is refused at its row or column.
    """
    section = ""
    objective: str | None = None
    free: set[str] = set()
    row_index: dict[str, int] = {}
    row_names: list[str] = []
    col_index: dict[str, int] = {}
    col_names: list[str] = []
    costs: list[float] = []
    cost_lines: list[int] = []
    entry_cols: list[int] = []
    entry_rows: list[int] = []
    rhs: dict[str, float] = {}
    seen_rows = False
    for number, raw in enumerate(text.splitlines(), 1):
        if not raw.strip() or raw.startswith("*"):
            continue
        tokens = raw.split()
        if not raw[0].isspace() and tokens[0].upper() in _SECTIONS:
            section = tokens[0].upper()
            if section == "ROWS":
                seen_rows = True
            if (
                section == "OBJSENSE"
                and len(tokens) > 1
                and tokens[1].upper() in {"MAX", "MAXIMIZE"}
            ):
                raise ReadError(path, number, "the model maximises; a covering model minimises")
            if section == "ENDATA":
                break
            continue
        if not section or (section != "NAME" and not seen_rows and section != "OBJSENSE"):
            raise ReadError(path, number, "not an MPS file: expected a ROWS section")
        if section == "OBJSENSE":
            if tokens[0].upper() in {"MAX", "MAXIMIZE"}:
                raise ReadError(path, number, "the model maximises; a covering model minimises")
        elif section == "ROWS":
            if len(tokens) != 2:
                raise ReadError(path, number, "a row line needs a type and a name")
            kind, name = tokens[0].upper(), tokens[1]
            if kind == "N":
                if objective is None:
                    objective = name
                else:
                    free.add(name)
            elif kind == "G":
                if name in row_index:
                    raise ReadError(path, number, f"row {name!r} is declared twice")
                row_index[name] = len(row_names)
                row_names.append(name)
            elif kind in {"L", "E"}:
                raise ReadError(
                    path,
                    number,
                    f"row {name!r} is of type {kind}; a covering model has only G rows",
                )
            else:
                raise ReadError(path, number, f"unknown row type {tokens[0]!r}")
        elif section == "COLUMNS":
            if len(tokens) >= 3 and tokens[1].strip("'\"").upper() == "MARKER":
                continue
            if len(tokens) not in {3, 5}:
                raise ReadError(path, number, "a column line needs a name and row/value pairs")
            name = tokens[0]
            j = col_index.get(name)
            if j is None:
                j = col_index[name] = len(col_names)
                col_names.append(name)
                costs.append(0.0)
                cost_lines.append(number)
            for row, text_value in zip(tokens[1::2], tokens[2::2], strict=True):
                value = _mps_number(text_value, path, number)
                if row == objective:
                    if value < 0:
                        raise ReadError(
                            path,
                            number,
                            f"column {name!r} has cost {text_value}; "
                            "a covering model has non-negative costs",
                        )
                    costs[j], cost_lines[j] = value, number
                elif row in free:
                    continue
                elif row in row_index:
                    if value != 1.0:
                        raise ReadError(
                            path,
                            number,
                            f"column {name!r} has coefficient {text_value} in row {row!r}; "
                            "a covering model has only coefficients 1",
                        )
                    entry_cols.append(j)
                    entry_rows.append(row_index[row])
                else:
                    raise ReadError(path, number, f"column {name!r} names the unknown row {row!r}")
        elif section == "RHS":
            pairs = tokens[1:] if len(tokens) % 2 == 1 else tokens
            for row, text_value in zip(pairs[::2], pairs[1::2], strict=True):
                value = _mps_number(text_value, path, number)
                if row in row_index:
                    rhs[row] = value
                elif row != objective and row not in free:
                    raise ReadError(
                        path, number, f"the right-hand side names the unknown row {row!r}"
                    )
        elif section == "RANGES":
            pairs = tokens[1:] if len(tokens) % 2 == 1 else tokens
            for row in pairs[::2]:
                if row in row_index:
                    raise ReadError(
                        path, number, f"row {row!r} has a range; a covering row is 'at least 1'"
                    )
        elif section == "BOUNDS":
            _check_bound(tokens, col_index, path, number)
    if not seen_rows:
        raise ReadError(path, None, "not an MPS file: no ROWS section")
    for name in row_names:
        if rhs.get(name, 0.0) != 1.0:
            raise ReadError(
                path,
                None,
                f"row {name!r} has right-hand side {rhs.get(name, 0.0):g}; a covering row needs 1",
            )
    check_row_count(len(row_names), str(path))
    n = len(col_names)
    begs, idxs = _csc(n, np.array(entry_cols, dtype=np.int64), np.array(entry_rows, dtype=np.int64))
    values = np.array(costs, dtype=np.float64)
    return Parsed(path, "MPS", len(row_names), begs, idxs, values, cost_lines, None, 0, row_names)


def _mps_number(text: str, path: Path, line: int) -> float:
    try:
        value = float(text)
    except ValueError:
        raise ReadError(path, line, f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise ReadError(path, line, f"{text!r} is not a finite number")
    return value


def _check_bound(tokens: list[str], cols: dict[str, int], path: Path, line: int) -> None:
    kind = tokens[0].upper()
    rest = tokens[1:]
    # The bound set's name is optional: the column is the field before the value.
    takes_value = kind not in {"FR", "MI", "PL", "BV"}
    name = rest[-2] if takes_value and len(rest) >= 2 else rest[-1] if rest else ""
    if name not in cols:
        raise ReadError(path, line, f"the bound names the unknown column {name!r}")
    value = _mps_number(rest[-1], path, line) if takes_value else None
    fine = kind == "BV" or (kind == "UP" and value == 1.0) or (kind == "LO" and value == 0.0)
    if not fine:
        shown = f"{kind} {value:g}" if value is not None else kind
        raise ReadError(
            path, line, f"column {name!r} has the bound {shown}; a covering model has 0-1 columns"
        )


READERS: dict[str, Callable[[str, Path], Parsed]] = {
    "RAIL": read_rail,
    "SCP": read_scp,
    "CVRP": read_cvrp,
    "MPS": read_mps,
}


def read_file(path: Path, fmt: str | None = None) -> Parsed:
    """Reads a file with the reader of `fmt`, or with the one reader that takes it whole."""
    text = read_text(path)
    if fmt is not None:
        return READERS[normalize_format(fmt)](text, path)
    taken: dict[str, Parsed] = {}
    refused: dict[str, ReadError] = {}
    for name, reader in READERS.items():
        try:
            taken[name] = reader(text, path)
        except ReadError as err:
            refused[name] = err
    hint = format_from_name(path)
    if len(taken) == 1:
        return next(iter(taken.values()))
    if hint in taken:
        return taken[hint]
    if taken:
        told = " and ".join(f.lower() for f in taken)
        msg = f"{path} reads as {told} alike; pass --format (format= in Python)"
        raise FormatError(msg)
    # No reader takes it: report the hinted reader, else the one that read furthest.
    name = hint if hint is not None else max(refused, key=lambda k: refused[k].line or 0)
    refusal = refused[name]
    raise ReadError(path, refusal.line, f"{refusal.reason} (read as {name.lower()})")
