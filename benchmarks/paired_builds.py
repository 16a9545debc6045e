"""Did a change make the solve path worse? Paired runs of two builds in one sitting.

Each build is an interpreter with the package installed (the baseline in one venv, the
change in another). For every file of ``bks.csv`` (or those named with --only), at each
time limit and thread count, it runs ``cft.solve`` once in each build, one right after
the other (the order alternating from pair to pair, so that a machine shared with other
work slows both alike), and prints one Markdown row per pair: cost and bound of each
build and the differences. At the end it lists every pair whose costs differ and counts
which build was better. Each build serves its calls from one long-lived process, so that
neither pays its import in the time limit.

    python benchmarks/paired_builds.py BASE_PYTHON NEW_PYTHON [--limits 1] [--threads 1 2]
                                       [--only scp41 ...] [--prove] [--data ../shared/data]

Figures depend on the machine and its load (the search stops by the clock), so this is not
part of the tests; repeat the pairs that differ to tell a change from the clock.
"""

from __future__ import annotations

import argparse
import csv
import json
import subprocess
import sys
from pathlib import Path

DATA = Path(__file__).resolve().parents[1] / ".." / "shared" / "data"

# The loop each build runs: one JSON request per line in, one JSON result per line out.
SERVE = """
import json, sys
import cft
for line in sys.stdin:
    req = json.loads(line)
    res = cft.solve(req.pop("path"), **req)
    print(json.dumps({"cost": res.cost, "bound": res.lower_bound, "status": str(res.status)}),
          flush=True)
"""


class Build:
    def __init__(self, python: str) -> None:
        self.proc = subprocess.Popen(
            [python, "-c", SERVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )

    def solve(self, request: dict[str, object]) -> dict[str, object]:
        assert self.proc.stdin is not None
        assert self.proc.stdout is not None
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            msg = f"a build's process ended (exit {self.proc.wait()})"
            raise RuntimeError(msg)
        result: dict[str, object] = json.loads(line)
        return result

    def close(self) -> None:
        if self.proc.stdin is not None:
            self.proc.stdin.close()
        self.proc.wait()


def files(data: Path, only: list[str]) -> list[Path]:
    with (data / "bks.csv").open() as f:
        paths = [data / row["file"] for row in csv.DictReader(f)]
    if only:
        paths = [p for p in paths if p.name.removesuffix(".txt") in only]
    return [p for p in paths if p.is_file()]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("base", help="the baseline build's Python interpreter")
    ap.add_argument("new", help="the changed build's Python interpreter")
    ap.add_argument("--limits", type=float, nargs="+", default=[1.0])
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--prove", action="store_true", help="keep the MIP proof on")
    ap.add_argument("--data", type=Path, default=DATA)
    args = ap.parse_args()
    paths = files(args.data, args.only)
    if not paths:
        print(f"no instances under {args.data}", file=sys.stderr)
        return 2
    base, new = Build(args.base), Build(args.new)
    print("| instance | limit | threads | base cost | new cost | base bound | new bound |")
    print("| --- " * 7 + "|")
    differ: list[str] = []
    better = {"base": 0, "new": 0}
    pair = 0
    try:
        for limit in args.limits:
            for threads in args.threads:
                for path in paths:
                    request = {
                        "path": str(path),
                        "time_limit": limit,
                        "threads": threads,
                        "seed": 0,
                        "prove": args.prove,
                    }
                    first, second = (base, new) if pair % 2 == 0 else (new, base)
                    r1, r2 = first.solve(dict(request)), second.solve(dict(request))
                    b, n = (r1, r2) if first is base else (r2, r1)
                    pair += 1
                    name = path.name.removesuffix(".txt")
                    print(
                        f"| {name} | {limit:g} | {threads} | {b['cost']} | {n['cost']} "
                        f"| {b['bound']} | {n['bound']} |",
                        flush=True,
                    )
                    if b["cost"] != n["cost"]:
                        differ.append(f"{name} {limit:g}s {threads}t: {b['cost']} -> {n['cost']}")
                        better["new" if n["cost"] < b["cost"] else "base"] += 1  # type: ignore[operator]
    finally:
        base.close()
        new.close()
    counts = f"better: base {better['base']}, new {better['new']}"
    print(f"\n{len(differ)} pairs differ in cost; {counts}")
    for line in differ:
        print(f"- {line}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
