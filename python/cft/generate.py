"""Random instances of the classic random class, and writers for the SCP and RAIL formats.

Every row is covered by at least two columns and every column covers at least one row;
the remaining entries are spread uniformly until the density is reached. The same
arguments and seed always give the same instance.
"""

from __future__ import annotations

import random
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TextIO


@dataclass(frozen=True)
class Generated:
    """A generated instance: column lists of 0-based rows, and their costs."""

    nrows: int
    columns: tuple[tuple[int, ...], ...]
    costs: tuple[float, ...]


def random_instance(
    rows: int,
    cols: int,
    density: float,
    *,
    min_cost: int = 1,
    max_cost: int = 100,
    unit_costs: bool = False,
    seed: int = 0,
) -> Generated:
    """Returns a random instance with `rows` rows, `cols` columns and the given density."""
    # Beyond 32767 rows the solver takes its build with 32-bit row indices.
    if not 1 <= rows <= 2**31 - 1:
        msg = f"rows must lie in 1..{2**31 - 1}, got {rows}"
        raise ValueError(msg)
    if cols < 2:
        msg = f"cols must be at least 2 (every row is covered twice), got {cols}"
        raise ValueError(msg)
    if not 0.0 < density <= 1.0:
        msg = f"density must lie in (0, 1], got {density}"
        raise ValueError(msg)
    if not unit_costs and not 0 <= min_cost <= max_cost:
        msg = f"need 0 <= min_cost <= max_cost, got {min_cost} and {max_cost}"
        raise ValueError(msg)
    rng = random.Random(seed)
    members: list[set[int]] = [set() for _ in range(cols)]
    for r in range(rows):
        for j in rng.sample(range(cols), 2):
            members[j].add(r)
    for j in range(cols):
        if not members[j]:
            members[j].add(rng.randrange(rows))
    target = min(rows * cols, round(density * rows * cols))
    total = sum(len(m) for m in members)
    while total < target:
        j = rng.randrange(cols)
        r = rng.randrange(rows)
        if r not in members[j]:
            members[j].add(r)
            total += 1
    costs = tuple(
        1.0 if unit_costs else float(rng.randint(min_cost, max_cost)) for _ in range(cols)
    )
    columns = tuple(tuple(sorted(m)) for m in members)
    return Generated(rows, columns, costs)


def _fmt_cost(cost: float) -> str:
    return str(int(cost)) if cost.is_integer() else repr(cost)


def _write_wrapped(out: TextIO, values: Sequence[str], per_line: int = 12) -> None:
    for i in range(0, len(values), per_line):
        out.write(" " + " ".join(values[i : i + per_line]) + "\n")


def write_scp(inst: Generated, out: TextIO) -> None:
    """Writes the instance in the row-oriented SCP format (1-based columns)."""
    out.write(f" {inst.nrows} {len(inst.columns)}\n")
    _write_wrapped(out, [_fmt_cost(c) for c in inst.costs])
    by_row: list[list[int]] = [[] for _ in range(inst.nrows)]
    for j, col in enumerate(inst.columns):
        for r in col:
            by_row[r].append(j + 1)
    for cols in by_row:
        out.write(f" {len(cols)}\n")
        _write_wrapped(out, [str(j) for j in cols])


def write_rail(inst: Generated, out: TextIO) -> None:
    """Writes the instance in the column-oriented RAIL format (1-based rows)."""
    out.write(f"{inst.nrows} {len(inst.columns)}\n")
    for cost, col in zip(inst.costs, inst.columns, strict=True):
        rows = " ".join(str(r + 1) for r in col)
        out.write(f"{_fmt_cost(cost)} {len(col)} {rows}\n")


def write_instance(inst: Generated, path: Path, fmt: str) -> None:
    """Writes the instance to `path` in the format 'SCP' or 'RAIL'."""
    writer = {"SCP": write_scp, "RAIL": write_rail}[fmt]
    with path.open("w", encoding="ascii") as out:
        writer(inst, out)
