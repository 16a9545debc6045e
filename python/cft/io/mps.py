"""The reader of covering models in free MPS."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np

from .formats import Parsed, ReadError, _csc, check_row_count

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
