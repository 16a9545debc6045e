"""Resident memory of the interpreter across many `run` calls.

Solves a small generated instance (and rail507 under a short limit, when
../shared/data has it) over and over, sampling the process's resident set size, and
prints the samples: a leak in the module or in the conversion of its results shows as
a steady climb after the first calls. tests/leak/run_loop (under valgrind in the test
script) checks the C++ side; this looks at the whole module from Python.

    python benchmarks/run_memory.py [--calls 300]
"""

from __future__ import annotations

import argparse
import resource
from pathlib import Path

from cft.io.generate import random_instance

import cft

RAIL507 = Path(__file__).resolve().parents[1] / ".." / "shared" / "data" / "rail" / "rail507"


def rss_kib() -> int:
    """The current resident set size in KiB (from /proc, unlike ru_maxrss, not a peak)."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def sample(name: str, inst: cft.Instance, calls: int, time_limit: float) -> None:
    samples = []
    for call in range(calls):
        env = cft.Environment()
        env.verbose = 0
        env.heur_iters = 20
        env.time_limit = time_limit
        res = cft.run(env, inst, cft.Solution())
        del res
        if call % max(calls // 10, 1) == 0 or call == calls - 1:
            samples.append((call + 1, rss_kib()))
    first = samples[0][1]
    print(f"{name}: RSS after call " + ", ".join(f"{c}: {k} KiB" for c, k in samples))
    print(f"{name}: growth from call 1 to call {calls}: {samples[-1][1] - first:+d} KiB")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=300)
    args = parser.parse_args()
    gen = random_instance(200, 2000, 0.02, seed=3)
    inst = cft.Instance()
    for col, cost in zip(gen.columns, gen.costs, strict=True):
        inst.add(list(col), cost)
    inst.prepare()
    sample("generated 200 x 2000", inst, args.calls, 60.0)
    if RAIL507.is_file():
        env = cft.Environment()
        env.verbose = 0
        env.inst_path = str(RAIL507)
        sample("rail507", cft.parse_inst_and_initsol(env).inst, max(args.calls // 10, 5), 0.5)


if __name__ == "__main__":
    main()
