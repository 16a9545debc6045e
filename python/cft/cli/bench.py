"""``cft bench``: this solver and the MIP solvers on instances."""

from __future__ import annotations

import argparse

from .. import bench
from .common import EXIT_INTERRUPTED, UsageError, say


def cmd_bench(args: argparse.Namespace) -> int:
    """Runs the benchmark; status 1 when a solver returned a wrong cover."""
    try:
        report = bench.run(
            args.instances,
            args.time_limit,
            solvers=[s.strip().lower() for s in args.solvers.split(",") if s.strip()],
            threads=args.threads,
            repeat=args.repeat,
            out=args.out,
            bks=args.bks,
            kill_after=args.kill_after,
            progress=not args.no_progress,
            say=say,
        )
    except bench.BenchError as err:
        raise UsageError(str(err)) from None
    except KeyboardInterrupt:
        say(f"Interrupted. Finished runs are in {args.out}; the same command resumes.")
        return EXIT_INTERRUPTED
    say(f"{report.new_runs} new run(s); wrote " + ", ".join(str(p) for p in report.files))
    return 0 if report.ok else 1
