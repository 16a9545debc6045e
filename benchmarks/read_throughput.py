"""Read throughput of the instance readers, in MB/s of instance file.

Times three ways of reading each file: the module reader (`parse_inst_and_initsol`,
output off), the tool's path that `cft solve` takes (`api.load`: the file read, the
arrays, the checked Instance) with the format named, and the same with the format told
from the content. Files: rail507, the largest SCP file of the shared benchmark folder,
and a generated RAIL file of about 60 MB, written once into the temporary folder. The
files are read once beforehand so the page cache holds them: the figures are those of
the conversions, not of the disk. Each figure is the best of the repeats, in wall-clock
and CPU time, the three ways taking turns; on a shared machine the ratios are the
figures to compare (tool named / module, inferred / named). Run after `pip install .`:

    python benchmarks/read_throughput.py [--repeats N]
"""

from __future__ import annotations

import argparse
import random
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

from cft.solver.inputs import load

import cft

ROOT = Path(__file__).resolve().parents[1]
SHARED_DATA = ROOT.parent / "shared" / "data"

# A column-oriented file shaped like the largest railway crew-scheduling instances:
# about a million columns of 1 to 20 rows each, costs 1 or 2.
GEN_ROWS = 4284
GEN_COLS = 1_092_610
GEN_SEED = 4284


def generated_rail_file() -> Path:
    path = Path(tempfile.gettempdir()) / f"cft_bench_rail_{GEN_ROWS}x{GEN_COLS}_{GEN_SEED}.txt"
    if path.exists():
        return path
    rng = random.Random(GEN_SEED)
    part = path.with_suffix(".part")
    with part.open("w") as out:
        out.write(f" {GEN_ROWS} {GEN_COLS} \n")
        for _ in range(GEN_COLS):
            rows = sorted(rng.sample(range(1, GEN_ROWS + 1), rng.randint(1, 20)))
            out.write(f" {rng.randint(1, 2)} {len(rows)} {' '.join(map(str, rows))} \n")
    part.rename(path)
    return path


def largest(folder: Path, pattern: str) -> Path | None:
    files = sorted(folder.glob(pattern), key=lambda p: p.stat().st_size)
    return files[-1] if files else None


def best_times(
    ways: dict[str, Callable[[], object]], repeats: int
) -> dict[str, tuple[float, float]]:
    """The best wall-clock and CPU seconds of each way over `repeats` rounds, the ways
    taking turns within a round so that each meets the same machine (small files are
    read again until a second has passed)."""
    wall: dict[str, list[float]] = {name: [] for name in ways}
    cpu: dict[str, list[float]] = {name: [] for name in ways}
    rounds = 0
    while rounds < repeats or sum(min(w) for w in wall.values()) * rounds < 1.0:
        for name, read in ways.items():
            start_wall, start_cpu = time.perf_counter(), time.process_time()
            result = read()
            wall[name].append(time.perf_counter() - start_wall)
            cpu[name].append(time.process_time() - start_cpu)
            del result  # freed outside the timed call
        rounds += 1
    return {name: (min(wall[name]), min(cpu[name])) for name in ways}


def measure(fmt: str, path: Path, repeats: int) -> None:
    env = cft.Environment()
    env.parser = fmt
    env.inst_path = str(path)
    env.verbose = 0
    path.read_bytes()  # into the page cache
    ways: dict[str, Callable[[], object]] = {
        "module": lambda: cft.parse_inst_and_initsol(env),
        "named": lambda: load(path, fmt),
        "inferred": lambda: load(path),
    }
    megabytes = path.stat().st_size / 1e6
    times = best_times(ways, repeats)
    print(f"{path.name} ({fmt}, {megabytes:.2f} MB)")
    for name, (wall, cpu) in times.items():
        print(
            f"  {name:<9} wall {megabytes / wall:7.1f} MB/s  cpu {megabytes / cpu:7.1f} MB/s"
            f"  ({wall * 1e3:8.1f} ms)"
        )
    for label, top, bottom in (
        ("named / module", "named", "module"),
        ("inferred / named", "inferred", "named"),
    ):
        print(
            f"  {label:<17} time ratio wall {times[top][0] / times[bottom][0]:.3f}"
            f"  cpu {times[top][1] / times[bottom][1]:.3f}"
        )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="timed reads per file")
    args = parser.parse_args()
    files: list[tuple[str, Path]] = []
    rail = SHARED_DATA / "rail" / "rail507"
    scp = largest(SHARED_DATA / "scp", "scp*.txt")
    if rail.is_file():
        files.append(("RAIL", rail))
    if scp is not None:
        files.append(("SCP", scp))
    if not files:
        print(f"no shared data under {SHARED_DATA}; timing the generated file only")
    files.append(("RAIL", generated_rail_file()))
    for fmt, path in files:
        measure(fmt, path, args.repeats)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
