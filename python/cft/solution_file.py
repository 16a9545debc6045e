"""Solution files: one line with the cost, then the 0-based column indices.

This is the format the solver reads as an initial solution, so a written solution
can be fed back with ``--initsol``.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class SolutionFile:
    """The contents of a solution file."""

    cost: float
    columns: tuple[int, ...]


def write_solution(path: Path, cost: float, columns: Sequence[int]) -> None:
    """Writes `cost` and `columns` on one line."""
    text = " ".join([repr(float(cost)), *(str(j) for j in columns)])
    path.write_text(text + "\n", encoding="ascii")


def read_solution(path: Path) -> SolutionFile:
    """Reads the first line of a solution file; raises ValueError if it is malformed."""
    with path.open(encoding="utf-8", errors="replace") as f:
        tokens = f.readline().split()
    if not tokens:
        msg = f"{path}: the first line is empty, expected a cost and column indices"
        raise ValueError(msg)
    try:
        cost = float(tokens[0])
    except ValueError:
        msg = f"{path}: the cost {tokens[0]!r} is not a number"
        raise ValueError(msg) from None
    try:
        columns = tuple(int(t) for t in tokens[1:])
    except ValueError:
        bad = next(t for t in tokens[1:] if not t.lstrip("+-").isdigit())
        msg = f"{path}: the column index {bad!r} is not an integer"
        raise ValueError(msg) from None
    return SolutionFile(cost, columns)
