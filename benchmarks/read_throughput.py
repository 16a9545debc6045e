"""Read throughput of the instance readers, in MB/s of instance file.

Times `parse_inst_and_initsol` (output off) on the largest RAIL and SCP files of the
shared benchmark folder and on a generated RAIL file of about 60 MB, written once into
the temporary folder. The files are read once beforehand so the page cache holds them:
the figures are those of the conversions, not of the disk. Run after `pip install .`:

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
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        data = cft.parse_inst_and_initsol(env)
        seconds.append(time.perf_counter() - start)
    megabytes = path.stat().st_size / 1e6
    best, median = min(seconds), statistics.median(seconds)
    print(
        f"{path.name:<40} {parser:<5} {len(data.inst.rows):>6} x {len(data.inst.cols):>8}"
        f" {megabytes:8.2f} MB  best {megabytes / best:7.1f} MB/s"
        f"  median {megabytes / median:7.1f} MB/s"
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
