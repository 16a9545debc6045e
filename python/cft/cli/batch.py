"""``cft batch``: every instance of folders, patterns or files."""

from __future__ import annotations

import argparse

from ..solver import settings
from .common import BATCH_SETTINGS, EXIT_INTERRUPTED, UsageError, need_ray, say


def cmd_batch(args: argparse.Namespace) -> int:
    """Solves every instance given; exit status 1 when the results file holds a failed
    instance (of this run or an earlier one)."""
    from ..distributed.batch import solve_batch

    if args.ray is not None:
        need_ray()
    try:
        values = {
            name: settings.parse(name, getattr(args, name), settings.BY_NAME[name].flag)
            for name in BATCH_SETTINGS
            if getattr(args, name) is not None
        }
        seed = int(values.pop("seed", 0))
        summary = solve_batch(
            args.instances,
            args.out,
            time_limit=args.time_limit,
            threads=args.threads,
            jobs=args.jobs,
            ray=args.ray,
            seed=seed,
            format=args.format,
            retry_failed=args.retry_failed,
            progress=not args.quiet,
            **values,
        )
    except ValueError as err:
        raise UsageError(str(err)) from None
    except KeyboardInterrupt:
        say("Interrupted; run the same command again to resume.", err=True)
        return EXIT_INTERRUPTED
    held = summary.held_solved + summary.held_failed
    say(
        f"Solved {summary.solved}, failed {summary.failed}, skipped {summary.skipped} "
        f"(done before); {summary.results} holds {held} instance(s): "
        f"{summary.held_solved} solved, {summary.held_failed} failed"
    )
    return 1 if summary.held_failed else 0
