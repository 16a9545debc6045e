"""``cft bench``: this solver and the MIP solvers on instances."""

from __future__ import annotations

import argparse
import math

from .. import bench
from .common import EXIT_INTERRUPTED, UsageError, checked_options, given_settings, say


def cmd_bench(args: argparse.Namespace) -> int:
    """Runs the benchmark; status 1 when a solver returned a wrong cover."""
    options = checked_options(given_settings(args, "bench"))
    # Beyond the table's checks: a run of no time measures nothing, and every solver of
    # the comparison gets the same stated number of threads.
    time_limit = options.number("time_limit")
    if not (math.isfinite(time_limit) and time_limit > 0):
        given = args.time_limit
        msg = f"argument --time-limit: expected a positive number of seconds, got {given!r}"
        raise UsageError(msg)
    threads = options.whole("threads") if "threads" in options.given else 1
    if threads < 1:
        msg = f"argument --threads: expected an integer of 1 or more, got {args.threads!r}"
        raise UsageError(msg)
    try:
        report = bench.run(
            args.instances,
            time_limit,
            solvers=[s.strip().lower() for s in args.solvers.split(",") if s.strip()],
            threads=threads,
            seed=options.whole("seed"),
            prove=bool(options["prove"]),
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
