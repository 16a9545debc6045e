"""Time to a proof of optimality: cft.solve with its MIP worker, against MIP solvers alone.

For each instance (default: the classic 50, scp4* to scpe*, and rail516 from
../shared/data) it runs ``cft.solve`` with proving on, at each thread count given, until
the proof or the time limit, and each peer alone on one thread (HiGHS in-process, CBC
from PuLP's wheel as a child process, both through ``cft bench``'s runners, which read
the model from an MPS file as cft reads its own file). Every time is the wall time of
the call, reading included. A proven value must equal the best known value of bks.csv:
the script exits 1 otherwise.

    python benchmarks/prove.py [--time-limit 30] [--threads 1 2] [--peers highs cbc]
                               [--only scp41 scpd3 ...] [--data ../shared/data]
                               [--mip-solver highs|cbc]

It prints one Markdown row per instance as it goes (a time with ``*`` was cut by the
limit, without a proof) and then, per column, the instances proven and the geometric
mean of the ratio to the fastest peer. With --overshoot it measures instead how far a
solve that cannot prove in time runs past short limits, with 1 and 2 threads. With
--values it checks the sharing of the budget: the cost each instance given (default: one
per shared family) reaches at the time limit with proving on and off, at each thread
count.

    python benchmarks/prove.py --values --time-limit 10

Figures depend on the machine and its load, so this is not part of the tests.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import math
import statistics
import sys
import tempfile
import time
from pathlib import Path

import cft
from cft import bench

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data"
DEFAULT_DATA = DATA
CLASSIC = ("scp4", "scp5", "scp6", "scpa", "scpb", "scpc", "scpd", "scpe")


def instances(only: list[str]) -> list[Path]:
    paths = sorted((DATA / "scp").glob("scp*.txt"))
    chosen = [p for p in paths if bench.family(p.stem) in CLASSIC]
    chosen.append(DATA / "rail" / "rail516")
    if only:
        chosen = [p for p in chosen if p.stem in only] + [
            p for p in (DATA / "scp" / f"{n}.txt" for n in only) if p.is_file() and p not in chosen
        ]
    return [p for p in chosen if p.is_file()]


def run_cft(
    path: Path, limit: float, threads: int, mip_solver: str = "highs"
) -> tuple[float, bool, float, str]:
    t0 = time.monotonic()
    res = cft.solve(path, time_limit=limit, threads=threads, mip_solver=mip_solver)
    return time.monotonic() - t0, res.status == "optimal", res.cost, res.proved_by


def run_peer(name: str, path: Path, limit: float, tmp: Path) -> tuple[float, bool, float]:
    mps = tmp / f"{path.stem}.mps"
    if not mps.is_file():
        bench._write_mps(cft.read(path), mps)
    t0 = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):  # the runners echo CBC's log
        if name == "highs":
            out = bench._solve_highs(mps, limit, 1, t0)
            proved = out["solver_status"] == "Optimal"
        else:
            out = bench._solve_cbc(mps, limit, 1, t0)
            proved = out["bound"] is not None and out["value"] == out["bound"]
    wall = time.perf_counter() - t0
    return wall, proved, float(out["value"]) if out["value"] is not None else math.inf


def cell(seconds: float, proved: bool) -> str:
    return f"{seconds:.2f}" if proved else f"{seconds:.2f}*"


def compare(args: argparse.Namespace) -> int:
    bks = bench.read_bks(DATA / "bks.csv")
    paths = instances(args.only)
    heads = [f"cft {t}t" for t in args.threads] + [f"{p} 1t" for p in args.peers]
    print("| instance | best known | " + " | ".join(heads) + " | proved by | cft/fastest peer |")
    print("|---" * (len(heads) + 4) + "|")
    times: dict[str, list[float]] = {h: [] for h in heads}
    proven: dict[str, int] = dict.fromkeys(heads, 0)
    ratios: dict[str, list[float]] = {h: [] for h in heads[: len(args.threads)]}
    wrong = 0
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths:
            best = bks.get(bench.record_path(path), math.nan)
            cells, how, row = [], "", {}
            for t in args.threads:
                wall, proved, cost, proved_by = run_cft(path, args.time_limit, t, args.mip_solver)
                how = how or proved_by
                if proved and cost != best:
                    wrong += 1
                    print(f"WRONG: {path.stem} proven at {cost} but the best known is {best}")
                row[f"cft {t}t"] = (wall, proved)
            sys.stdout.flush()
            for p in args.peers:
                wall, proved, _ = run_peer(p, path, args.time_limit, Path(tmp))
                row[f"{p} 1t"] = (wall, proved)
            for h in heads:
                wall, proved = row[h]
                cells.append(cell(wall, proved))
                times[h].append(wall)
                proven[h] += proved
            peers = [row[f"{p} 1t"][0] for p in args.peers if row[f"{p} 1t"][1]]
            fastest = min(peers) if peers else math.nan
            shown = []
            for t in args.threads:
                wall, proved = row[f"cft {t}t"]
                if proved and peers:
                    ratios[f"cft {t}t"].append(wall / fastest)
                    shown.append(f"{wall / fastest:.2f}")
                else:
                    shown.append("-")
            print(
                f"| {path.stem} | {best:g} | " + " | ".join(cells) + f" | {how or '-'} | "
                f"{' / '.join(shown)} |",
                flush=True,
            )
    print()
    for h in heads:
        line = f"{h}: {proven[h]}/{len(paths)} proven"
        if ratios.get(h):
            mean = statistics.geometric_mean(ratios[h])
            line += f", geometric mean of the ratio to the fastest peer {mean:.2f}"
        print(line)
    return 1 if wrong else 0


def overshoot(args: argparse.Namespace) -> int:
    # Instances that no solver proves within a few seconds: the limit ends every run.
    paths = [DATA / "scp" / "scpnrf1.txt", DATA / "rail" / "rail507"]
    print("| instance | threads | limit | wall | past the limit |")
    print("|---|---|---|---|---|")
    for path in (p for p in paths if p.is_file()):
        for t in args.threads:
            for limit in (0.5, 1.0, 2.0, 5.0):
                t0 = time.monotonic()
                res = cft.solve(path, time_limit=limit, threads=t)
                wall = time.monotonic() - t0
                print(
                    f"| {path.stem} | {t} | {limit:g} | {wall:.3f} | {wall - limit:+.3f} "
                    f"({res.status}) |",
                    flush=True,
                )
    return 0


FAMILY_SAMPLE = (
    "scp/scp41.txt",
    "scp/scp51.txt",
    "scp/scp61.txt",
    "scp/scpa1.txt",
    "scp/scpb1.txt",
    "scp/scpc1.txt",
    "scp/scpd1.txt",
    "scp/scpe1.txt",
    "scp/scpnre1.txt",
    "scp/scpnrf1.txt",
    "scp/scpnrg1.txt",
    "scp/scpclr10.txt",
    "scp/scpstn45.txt",
    "scp/scpstn27.txt",
    "rail/rail507",
    "rail/rail516",
)


def values(args: argparse.Namespace) -> int:
    paths = [DATA / n for n in FAMILY_SAMPLE] if not args.only else [Path(n) for n in args.only]
    heads = [f"{t}t {mode}" for t in args.threads for mode in ("search alone", "proving")]
    print("| instance | " + " | ".join(heads) + " |")
    print("|---" * (len(heads) + 1) + "|")
    worse = 0
    for path in (p for p in paths if p.is_file()):
        cells = []
        for t in args.threads:
            alone = cft.solve(path, time_limit=args.time_limit, threads=t, prove=False)
            both = cft.solve(path, time_limit=args.time_limit, threads=t)
            worse += both.cost > alone.cost
            mark = "" if both.status != "optimal" else f" optimal ({both.proved_by})"
            cells += [
                f"{alone.cost:g}",
                f"{both.cost:g}{mark}" + (" WORSE" if both.cost > alone.cost else ""),
            ]
        print(f"| {path.stem} | " + " | ".join(cells) + " |", flush=True)
    print(f"\nworse with proving: {worse}")
    return 0


def main() -> int:
    global DATA
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--time-limit", type=float, default=30.0)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    ap.add_argument("--peers", nargs="*", default=["highs", "cbc"], choices=["highs", "cbc"])
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--data", type=Path, default=DEFAULT_DATA, help="the shared data folder")
    ap.add_argument("--mip-solver", default="highs", choices=["highs", "cbc"])
    ap.add_argument("--overshoot", action="store_true")
    ap.add_argument("--values", action="store_true")
    args = ap.parse_args()
    DATA = args.data
    if args.values:
        return values(args)
    return overshoot(args) if args.overshoot else compare(args)


if __name__ == "__main__":
    sys.exit(main())
