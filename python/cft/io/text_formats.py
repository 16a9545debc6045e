"""The readers of the text formats RAIL, CVRP and SCP (Beasley's OR-Library layout)."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import numpy as np

from .formats import (
    Parsed,
    ReadError,
    _check_costs,
    _check_range,
    _column_lines,
    _csc,
    _entries,
    _floats,
    _header,
    _LazyLines,
    _line_of,
    _object_ints,
    _tokens_per_line,
)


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
