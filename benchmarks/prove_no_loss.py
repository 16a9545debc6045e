"""Does the proof cost the search anything? Paired runs with the MIP worker on and off.

For every file of ``bks.csv`` (or those named with --only), at each time limit and thread
count, it runs ``cft.solve`` twice with the same seed, the MIP worker on (the default)
and off (``prove=False``), one after the other, and prints one Markdown row per pair:
both costs, the bound, status and time with the proof on, and the difference; a third
run without the proof shows how far two runs alike differ by the clock alone. At the end
it lists every pair where the costs differ. A cost with the proof on above the one
without it, beyond that noise, is a loss.

    python benchmarks/prove_no_loss.py [--limits 1 10] [--threads 1 2] [--only scp41 ...]
                                       [--data ../shared/data] [--mip-solver highs]

Figures depend on the machine and its load (the search stops by the clock), so this is not
part of the tests; run it on a quiet machine and repeat the pairs that differ.
"""

from __future__ import annotations

import argparse
import csv
import sys
import time
from pathlib import Path

import cft

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data"


def files(data: Path, only: list[str]) -> list[Path]:
    with (data / "bks.csv").open() as f:
        paths = [data / row["file"] for row in csv.DictReader(f)]
    if only:
        paths = [p for p in paths if p.name.removesuffix(".txt") in only]
    return [p for p in paths if p.is_file()]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limits", type=float, nargs="+", default=[1.0, 10.0])
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--data", type=Path, default=DATA)
    ap.add_argument("--mip-solver", default="highs")
    args = ap.parse_args()
    paths = files(args.data, args.only)
    if not paths:
        print(f"no instances under {args.data}", file=sys.stderr)
        return 2
    head = "| instance | limit | threads | off | on | off again "
    print(head + "| on: bound, status, proved by | time | on - off | off again - off |")
    print("| --- " * 9 + "|")
    differ: list[str] = []
    began = time.monotonic()
    for limit in args.limits:
        for threads in args.threads:
            for path in paths:
                common = {"time_limit": limit, "threads": threads, "seed": 0}
                off = cft.solve(path, prove=False, **common)
                on = cft.solve(path, mip_solver=args.mip_solver, **common)
                again = cft.solve(path, prove=False, **common)
                delta, noise = on.cost - off.cost, again.cost - off.cost
                name = path.name.removesuffix(".txt")
                how = f"{on.lower_bound:g}, {on.status}, {on.proved_by or '-'}"
                row = f"| {name} | {limit:g} | {threads} | {off.cost:g} | {on.cost:g} | "
                row += f"{again.cost:g} | {how} | {on.time:.2f} | {delta:+g} | {noise:+g} |"
                print(row, flush=True)
                if delta != 0 or noise != 0:
                    differ.append(
                        f"{name} at {limit:g} s, {threads} thread(s): on - off {delta:+g}, "
                        f"off again - off {noise:+g}"
                    )
    print(f"\n{len(differ)} pairs differ ({time.monotonic() - began:.0f} s in all):")
    for line in differ:
        print(f"- {line}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
