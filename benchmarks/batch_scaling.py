"""Wall time of `cft batch` with two local jobs against one, on the classic instances.

Runs `python -m cft batch` over the 50 classic instances of `../shared/data/scp`
(scp4*, scp5*, scp6*, scpa*-scpe*, not the larger classes) into a fresh output folder,
with `--jobs 1` and `--jobs 2` in turn, and prints each run's wall time, the medians
and their ratio. The sum of the per-instance solve times from the results file is
printed too: when it grows with two jobs, the CPUs are shared with other work. Run
after `pip install .`:

    python benchmarks/batch_scaling.py [--time-limit 2] [--repeats 3] [--jobs 2]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SCP = ROOT.parent / "shared" / "data" / "scp"
CLASSIC = ("scp4*", "scp5*", "scp6*", "scpa*", "scpb*", "scpc[0-9]*", "scpd*", "scpe*")


def one_batch(files: list[Path], jobs: int, time_limit: float) -> tuple[float, float]:
    """Returns the wall time of one batch and the sum of its instances' solve times."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "out"
        argv = [sys.executable, "-m", "cft", "batch", *map(str, files), "--quiet"]
        argv += ["--time-limit", str(time_limit), "--jobs", str(jobs), "--out", str(out)]
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        lines = (out / "results.jsonl").read_text().splitlines()
        return wall, sum(json.loads(line)["time"] for line in lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--time-limit", type=float, default=2.0)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    if not SCP.is_dir():
        print(f"no shared data at {SCP}")
        return
    files = sorted({p for pattern in CLASSIC for p in SCP.glob(pattern + ".txt")})
    print(f"{len(files)} instances, {args.time_limit:g} s each")
    walls: dict[int, list[float]] = {1: [], args.jobs: []}
    for _ in range(args.repeats):
        for jobs in walls:
            wall, solving = one_batch(files, jobs, args.time_limit)
            walls[jobs].append(wall)
            print(f"--jobs {jobs}: wall {wall:7.2f} s, solves summed {solving:7.2f} s")
    one, many = statistics.median(walls[1]), statistics.median(walls[args.jobs])
    print(f"median wall: --jobs 1 {one:.2f} s, --jobs {args.jobs} {many:.2f} s")
    print(f"ratio {many / one:.3f}")


if __name__ == "__main__":
    main()
