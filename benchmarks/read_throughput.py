"""Read throughput of the instance readers, in MB/s of instance file.

Times `parse_inst_and_initsol` (output off) on the largest RAIL and SCP files of the
shared benchmark folder and on a generated RAIL file of about 60 MB, written once into
the temporary folder. The files are read once beforehand so the page cache holds them:
the figures are those of the conversions, not of the disk. Wall-clock and CPU-time
figures are both shown, since other work on a shared machine slows the former. Run
after `pip install .`:

    python benchmarks/read_throughput.py [--repeats N]
"""

from __future__ import annotations

import argparse
import random
import statistics
import tempfile
import time
from pathlib import Path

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


def measure(parser: str, path: Path, repeats: int) -> None:
    env = cft.Environment()
    env.parser = parser
    env.inst_path = str(path)
    env.verbose = 0
    path.read_bytes()  # into the page cache
    wall: list[float] = []
    cpu: list[float] = []
    # Small files are read again until a second has passed, for a fair best figure.
    while len(wall) < repeats or sum(wall) < 1.0:
        start_wall, start_cpu = time.perf_counter(), time.process_time()
        data = cft.parse_inst_and_initsol(env)
        wall.append(time.perf_counter() - start_wall)
        cpu.append(time.process_time() - start_cpu)
        size = (len(data.inst.rows), len(data.inst.cols))
        del data  # freed outside the timed call
    megabytes = path.stat().st_size / 1e6
    best, median, best_cpu = min(wall), statistics.median(wall), min(cpu)
    print(
        f"{path.name:<38} {parser:<4} {size[0]:>5} x {size[1]:>7} {megabytes:7.2f} MB"
        f"  wall best {megabytes / best:6.1f} median {megabytes / median:6.1f}"
        f"  cpu best {megabytes / best_cpu:6.1f} MB/s  ({len(wall)} reads)"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="timed reads per file")
    args = parser.parse_args()
    files: list[tuple[str, Path]] = []
    rail = largest(SHARED_DATA / "rail", "rail*")
    scp = largest(SHARED_DATA / "scp", "scp*.txt")
    if rail is not None:
        files.append(("RAIL", rail))
    if scp is not None:
        files.append(("SCP", scp))
    if not files:
        print(f"no shared data under {SHARED_DATA}; timing the generated file only")
    files.append(("RAIL", generated_rail_file()))
    for name, path in files:
        measure(name, path, args.repeats)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
