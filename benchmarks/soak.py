"""Many solves in one process: resident memory, open file descriptors and threads.

Solves small random instances (each a new one, from its own seed) with `cft.solve`,
first one after another and then `--concurrent` at a time from threads, each with the
proof on and off, and prints the process's resident set size, open file descriptors and
threads after a warm-up and four times more in every phase. A leak (memory, a file, a MIP
worker thread or a solver thread left behind) shows as growth from the warm-up to the
end; the figures depend on the machine, so this is a benchmark, not a test.

    python benchmarks/soak.py [--solves 2000] [--concurrent 8] [--warmup 100] [--only PHASE]
"""

from __future__ import annotations

import argparse
import threading
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from cft.io.generate import random_instance

import cft


@dataclass(frozen=True)
class Usage:
    rss_kib: int
    fds: int
    threads: int

    def __str__(self) -> str:
        return f"RSS {self.rss_kib} KiB, {self.fds} open fds, {self.threads} threads"


def usage() -> Usage:
    """This process's resident set size, open descriptors and native threads (/proc)."""
    fields = {}
    for line in Path("/proc/self/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.split()
    fds = len(list(Path("/proc/self/fd").iterdir())) - 1  # less the one the listing opened
    return Usage(int(fields["VmRSS"][0]), fds, int(fields["Threads"][0]))


def instances(first_seed: int, count: int) -> Iterator[Any]:
    """Small random instances; the rows and columns vary with the seed."""
    for seed in range(first_seed, first_seed + count):
        rows = 20 + seed % 30
        yield random_instance(rows, 10 * rows, 0.1, seed=seed)


def solve_one(gen: Any, prove: bool) -> float:
    # A generated instance as (rows, cost) pairs, each solve building its own instance.
    res = cft.solve(
        [(list(c), float(cost)) for c, cost in zip(gen.columns, gen.costs, strict=True)],
        time_limit=0.2,
        threads=1,
        prove=prove,
        heur_iters=20,
    )
    return res.cost


def phase(name: str, solves: int, warmup: int, concurrent: int, prove: bool) -> None:
    before = usage()
    done = 0

    def run(count: int, first_seed: int) -> None:
        nonlocal done
        batch = instances(first_seed, count)
        if concurrent == 1:
            for inst in batch:
                solve_one(inst, prove)
        else:
            with ThreadPoolExecutor(concurrent) as pool:
                list(pool.map(lambda i: solve_one(i, prove), batch))
        done += count

    run(warmup, 0)
    warm = usage()
    print(f"{name}: before          {before}")
    print(f"{name}: after {warmup:5d} solves {warm}", flush=True)
    # The rest in four parts, sampled after each: growth that goes on shows as a climb.
    end = warm
    for part in range(4):
        count = (solves - warmup) // 4 + (1 if part < (solves - warmup) % 4 else 0)
        run(count, done)
        end = usage()
        print(f"{name}: after {done:5d} solves {end}", flush=True)
    print(
        f"{name}: from warm-up to end: RSS {end.rss_kib - warm.rss_kib:+d} KiB, "
        f"fds {end.fds - warm.fds:+d}, threads {end.threads - warm.threads:+d}",
        flush=True,
    )


# The phases by name: (from threads, proof on).
PHASES = {
    "sequential-no-proof": (False, False),
    "threads-no-proof": (True, False),
    "sequential-proof": (False, True),
    "threads-proof": (True, True),
}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--solves", type=int, default=2000, help="solves per phase")
    parser.add_argument("--concurrent", type=int, default=8, help="solves at once")
    parser.add_argument("--warmup", type=int, default=100, help="solves before the first sample")
    parser.add_argument(
        "--only",
        choices=sorted(PHASES),
        help="run one phase alone (default: all four)",
    )
    args = parser.parse_args()
    only = PHASES.get(args.only) if args.only else None
    if args.warmup >= args.solves:
        parser.error("--warmup must be below --solves")
    print(f"start: {usage()} (Python threads: {threading.active_count()})")
    for prove in (False, True):
        proof = "proof on" if prove else "proof off"
        for concurrent in (1, args.concurrent):
            if only is not None and only != (concurrent > 1, prove):
                continue
            name = f"{concurrent} at a time" if concurrent > 1 else "one at a time"
            phase(f"{name}, {proof}", args.solves, args.warmup, concurrent, prove)
    print(f"end: {usage()} (Python threads: {threading.active_count()})")


if __name__ == "__main__":
    main()
