"""Random instances of the classic random class, and writers for the SCP and RAIL formats.

Every row is covered by at least two columns and every column covers at least one row;
the remaining entries are spread uniformly until the density is reached. The same
arguments and seed always give the same instance. Drawing and sorting are vectorised
(NumPy); writing goes a block of lines at a time, so millions of nonzeros take seconds.
"""

from __future__ import annotations

import gzip
import io
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import TextIO

import numpy as np
import numpy.typing as npt

from .atomic import replacing
from .formats import MAX_ROWS, SettingError, sorted_unique

IntArray = npt.NDArray[np.int64]

# Called with a fraction of the work done, 0..1, while writing.
ProgressFn = Callable[[float], None]


@dataclass(frozen=True)
class Generated:
    """A generated instance: column j covers rows idxs[begs[j]:begs[j+1]] (0-based)."""

    nrows: int
    begs: IntArray
    idxs: IntArray
    costs: npt.NDArray[np.float64]

    @property
    def ncols(self) -> int:
        return len(self.costs)

    @property
    def nnz(self) -> int:
        return len(self.idxs)

    @property
    def columns(self) -> tuple[tuple[int, ...], ...]:
        """The column lists as tuples (for small instances and tests)."""
        return tuple(tuple(c.tolist()) for c in np.split(self.idxs, self.begs[1:-1]))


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
    """Returns a random instance with `rows` rows, `cols` columns and the given density;
    raises SettingError (a ValueError) for arguments outside their ranges.
    """
    if not 1 <= rows <= MAX_ROWS:
        msg = f"rows must lie in 1..{MAX_ROWS}, got {rows}"
        raise SettingError(msg)
    if cols < 2:
        msg = f"cols must be at least 2 (every row is covered twice), got {cols}"
        raise SettingError(msg)
    if not 0.0 < density <= 1.0:
        msg = f"density must lie in (0, 1], got {density}"
        raise SettingError(msg)
    if not unit_costs and not 0 <= min_cost <= max_cost:
        msg = f"need 0 <= min_cost <= max_cost, got {min_cost} and {max_cost}"
        raise SettingError(msg)
    if seed < 0:
        msg = f"seed must be 0 or more, got {seed}"
        raise SettingError(msg)
    rng = np.random.default_rng(seed)
    total = rows * cols
    # Cells are numbered column-major: cell = column * rows + row.
    r = np.arange(rows, dtype=np.int64)
    first = rng.integers(0, cols, size=rows)
    second = (first + 1 + rng.integers(0, cols - 1, size=rows)) % cols
    cells = sorted_unique(np.concatenate((first * rows + r, second * rows + r)))
    used = np.zeros(cols, dtype=bool)
    used[cells // rows] = True
    idle = np.flatnonzero(~used)
    cells = np.sort(np.concatenate((cells, idle * rows + rng.integers(0, rows, size=idle.size))))
    target = min(total, round(density * total))
    cells = _fill(rng, cells, target, total)
    costs = (
        np.ones(cols)
        if unit_costs
        else rng.integers(min_cost, max_cost + 1, size=cols).astype(np.float64)
    )
    begs = np.zeros(cols + 1, dtype=np.int64)
    np.cumsum(np.bincount(cells // rows, minlength=cols), out=begs[1:])
    return Generated(rows, begs, cells % rows, costs)


def _fill(rng: np.random.Generator, cells: IntArray, target: int, total: int) -> IntArray:
    """Adds cells drawn uniformly from those not in `cells` until there are `target`."""
    need = target - cells.size
    if need <= 0:
        return cells
    if target * 2 > total:
        # Dense: choose among the free cells directly.
        free = np.ones(total, dtype=bool)
        free[cells] = False
        chosen = rng.choice(np.flatnonzero(free), size=need, replace=False)
        return np.sort(np.concatenate((cells, chosen)))
    while need > 0:
        draw = sorted_unique(rng.integers(0, total, size=need + need // 8 + 16))
        # Sorted needles make the look-up a merge rather than random probes.
        at = np.minimum(np.searchsorted(cells, draw), cells.size - 1)
        fresh = draw[cells[at] != draw]
        if fresh.size > need:
            fresh = np.sort(rng.choice(fresh, size=need, replace=False))
        cells = np.sort(np.concatenate((cells, fresh)))
        need = target - cells.size
    return cells


def _fmt_costs(costs: npt.NDArray[np.float64]) -> list[str]:
    if np.all(costs == np.round(costs)):
        return [str(c) for c in costs.astype(np.int64).tolist()]
    return [repr(float(c)) for c in costs]


def _wrapped(values: list[str], per_line: int = 12) -> str:
    return "".join(
        " " + " ".join(values[i : i + per_line]) + "\n" for i in range(0, len(values), per_line)
    )


def write_scp(inst: Generated, out: TextIO, progress: ProgressFn | None = None) -> None:
    """Writes the instance in the row-oriented SCP format (1-based columns)."""
    out.write(f" {inst.nrows} {inst.ncols}\n")
    out.write(_wrapped(_fmt_costs(inst.costs)))
    cols = np.repeat(np.arange(inst.ncols, dtype=np.int64), np.diff(inst.begs))
    order = np.lexsort((cols, inst.idxs))
    by_row = list(map(str, (cols[order] + 1).tolist()))
    ends = np.cumsum(np.bincount(inst.idxs, minlength=inst.nrows)).tolist()
    start = 0
    step = max(1, inst.nrows // 100)
    for r, end in enumerate(ends):
        out.write(f" {end - start}\n")
        out.write(_wrapped(by_row[start:end]))
        start = end
        if progress is not None and r % step == 0:
            progress(r / inst.nrows)
    if progress is not None:
        progress(1.0)


def write_rail(inst: Generated, out: TextIO, progress: ProgressFn | None = None) -> None:
    """Writes the instance in the column-oriented RAIL format (1-based rows)."""
    out.write(f"{inst.nrows} {inst.ncols}\n")
    costs = _fmt_costs(inst.costs)
    rows = list(map(str, (inst.idxs + 1).tolist()))
    begs = inst.begs.tolist()
    block = max(1, inst.ncols // 100)
    for lo in range(0, inst.ncols, block):
        hi = min(inst.ncols, lo + block)
        out.write(
            "".join(
                f"{costs[j]} {begs[j + 1] - begs[j]} {' '.join(rows[begs[j] : begs[j + 1]])}\n"
                for j in range(lo, hi)
            )
        )
        if progress is not None:
            progress(hi / inst.ncols)


def write_instance(
    inst: Generated, path: Path, fmt: str, progress: ProgressFn | None = None
) -> None:
    """Writes the instance to `path` in the format 'SCP' or 'RAIL', gzip-compressed when
    the name ends in .gz. The file appears only once it is whole: an error or Ctrl-C
    while writing leaves what `path` held before.
    """
    writer = {"SCP": write_scp, "RAIL": write_rail}[fmt]
    with replacing(path) as tmp:
        if path.name.lower().endswith(".gz"):
            # The gzip header names the target, not the temporary file.
            with (
                tmp.open("wb") as file,
                gzip.GzipFile(path.name, "wb", compresslevel=6, fileobj=file) as raw,
                io.TextIOWrapper(raw, encoding="ascii") as out,
            ):
                writer(inst, out, progress)
        else:
            with tmp.open("w", encoding="ascii") as out:
                writer(inst, out, progress)
