"""The solve path on instances of the size of the largest crew-scheduling sets.

Two generated instances, each built in memory from a fixed seed:

- ``rail``: 4,000 rows x 1,000,000 columns, 4 to 13 rows per column drawn close
  together (as a duty covers neighbouring trips; about 8.5M nonzeros), costs 1 to 3;
- ``unit``: 20,000 rows x 200,000 columns, 20 random rows per column (4M nonzeros),
  unit costs.

Each (instance, threads) pair runs in a process of its own through ``cft.solve`` with
the proof worker off, so that its peak memory is its own. The table gives the seconds
to the first cover and to the first lower bound (as the progress callback sees them,
ten times a second), the cover at each checkpoint, the peak resident memory and the
bytes per nonzero that the solve (the matrix's conversion included) added to what the
process held before it; the peak is counted afresh once the instance is generated.

    python benchmarks/scale.py                       # 10/60/300 s, 1 and 2 threads
    python benchmarks/scale.py --checkpoints 10 --threads 1 --kinds rail
    python benchmarks/scale.py --shrink 10           # a tenth of the columns (a quick look)

Times depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import json
import resource
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

KINDS = {
    "rail": {"rows": 4_000, "cols": 1_000_000, "seed": 1},
    "unit": {"rows": 20_000, "cols": 200_000, "seed": 2},
}


def _status_kib(field: str) -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def rss_kib() -> int:
    """The current resident set size in KiB (not a peak)."""
    return _status_kib("VmRSS")


def reset_peak() -> bool:
    """Starts the kernel's peak of resident memory afresh (so that the generator's own
    peak does not count as the solve's); False where the kernel does not offer it."""
    try:
        Path("/proc/self/clear_refs").write_text("5")
    except OSError:
        return False
    return True


def _csc(
    rows: npt.NDArray[np.int64], lens: npt.NDArray[np.int64], width: int
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """Flattens the first lens[j] entries of each padded row `rows[j]` (sorted, no
    repeats kept) into CSC arrays."""
    rows = np.sort(rows, axis=1)
    keep = np.arange(width)[None, :] < lens[:, None]
    keep[:, 1:] &= rows[:, 1:] != rows[:, :-1]
    indptr = np.zeros(rows.shape[0] + 1, dtype=np.int64)
    np.cumsum(keep.sum(axis=1), out=indptr[1:])
    return indptr, rows[keep]


def generate(kind: str, shrink: int = 1) -> tuple[int, Any, npt.NDArray[np.float64]]:
    """Returns (rows, CSC matrix, costs) of a generated instance; every row is covered."""
    from scipy import sparse

    spec = KINDS[kind]
    nrows, ncols = spec["rows"], spec["cols"] // shrink
    rng = np.random.default_rng(spec["seed"])
    if kind == "rail":
        width = 13
        lens = rng.integers(4, width + 1, size=ncols)
        steps = rng.integers(1, 13, size=(ncols, width))
        start = rng.integers(0, nrows, size=(ncols, 1))
        rows = (start + np.cumsum(steps, axis=1) - steps[:, :1]) % nrows
        rows[np.arange(width)[None, :] >= lens[:, None]] = nrows  # padding, sorted last
        costs = rng.integers(1, 4, size=ncols).astype(np.float64)
    else:
        width = 20
        lens = np.full(ncols, width)
        rows = rng.integers(0, nrows, size=(ncols, width))
        costs = np.ones(ncols)
    indptr, indices = _csc(rows, lens, width)
    # A row that no column reaches gets a column of its own.
    missing = np.flatnonzero(np.bincount(indices, minlength=nrows + 1)[:nrows] == 0)
    if missing.size:
        indices = np.concatenate((indices, missing))
        indptr = np.concatenate((indptr, indptr[-1] + np.arange(1, missing.size + 1)))
        costs = np.concatenate((costs, np.full(missing.size, costs.max())))
    data = np.ones(indices.size, dtype=np.int8)
    matrix = sparse.csc_matrix((data, indices, indptr), shape=(nrows, indptr.size - 1))
    return nrows, matrix, costs


def child(kind: str, threads: int, checkpoints: list[float], shrink: int) -> dict[str, Any]:
    """Runs one solve and returns its figures (the body of a child process)."""
    import cft

    nrows, matrix, costs = generate(kind, shrink)
    nnz = int(matrix.nnz)
    before = rss_kib()
    fresh_peak = reset_peak()
    seen: dict[str, Any] = {"first_cover": None, "first_bound": None, "at": {}}
    start = time.monotonic()
    marks = sorted(checkpoints)

    def watch(p: Any) -> None:
        if p.has_cover and seen["first_cover"] is None:
            seen["first_cover"] = p.elapsed
        if p.bound > 0 and seen["first_bound"] is None:
            seen["first_bound"] = p.elapsed
        for mark in marks:
            if p.elapsed <= mark and p.has_cover:
                seen["at"][str(mark)] = float(p.cost)

    res = cft.solve(
        matrix,
        costs=costs,
        time_limit=max(marks),
        threads=threads,
        prove=False,
        progress=watch,
        started=start,
    )
    for mark in marks:  # the cover at the end stands for checkpoints it reached
        if res.time <= mark:
            seen["at"][str(mark)] = float(res.cost)
    # Without a fresh peak the generator's may stand for the solve's (an upper bound).
    peak = _status_kib("VmHWM") if fresh_peak else 0
    peak = peak or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {
        "kind": kind,
        "rows": nrows,
        "cols": int(matrix.shape[1]),
        "nnz": nnz,
        "threads": threads,
        "first_cover": seen["first_cover"],
        "first_bound": seen["first_bound"],
        "at": seen["at"],
        "cost": float(res.cost),
        "bound": float(res.lower_bound),
        "time": float(res.time),
        "overshoot": float(res.time) - max(marks),
        "peak_mib": peak / 1024,
        "bytes_per_nnz": (peak - before) * 1024 / nnz,
    }


def _cell(value: float | None, spec: str) -> str:
    return "-" if value is None else format(value, spec)


def table(records: list[dict[str, Any]], checkpoints: list[float]) -> str:
    head = ["instance", "threads", "first cover s", "first bound s"]
    head += [f"cover at {c:g} s" for c in checkpoints]
    head += ["bound", "overshoot ms", "peak MiB", "bytes/nnz"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in records:
        name = f"{r['kind']} {r['rows']}x{r['cols']} ({r['nnz'] / 1e6:.1f}M nnz)"
        cells = [name, str(r["threads"])]
        cells += [_cell(r["first_cover"], ".2f"), _cell(r["first_bound"], ".2f")]
        cells += [_cell(r["at"].get(str(c)), "g") for c in checkpoints]
        cells += [format(r["bound"], ".1f"), format(r["overshoot"] * 1e3, ".0f")]
        cells += [format(r["peak_mib"], ".0f"), format(r["bytes_per_nnz"], ".1f")]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kinds", default="rail,unit", help="comma-separated: rail, unit")
    parser.add_argument("--threads", default="1,2", help="comma-separated thread counts")
    parser.add_argument("--checkpoints", default="10,60,300", help="seconds, comma-separated")
    parser.add_argument("--shrink", type=int, default=1, help="divide the columns by this")
    parser.add_argument("--json", type=Path, help="also write the records here (JSON lines)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    checkpoints = [float(c) for c in args.checkpoints.split(",")]
    if args.child:
        kind, threads = args.child.split(":")
        print(json.dumps(child(kind, int(threads), checkpoints, args.shrink)))
        return
    records = []
    for kind in args.kinds.split(","):
        for threads in args.threads.split(","):
            argv = [sys.executable, __file__, "--child", f"{kind}:{threads}"]
            argv += ["--checkpoints", args.checkpoints, "--shrink", str(args.shrink)]
            out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
            records.append(json.loads(out.splitlines()[-1]))
            print(table(records[-1:], checkpoints).splitlines()[-1], flush=True)
    print()
    print(f"command: python benchmarks/scale.py {' '.join(sys.argv[1:])}")
    print(table(records, checkpoints))
    if args.json:
        args.json.write_text("".join(json.dumps(r) + "\n" for r in records))


if __name__ == "__main__":
    main()
