"""``cft batch``: every instance of folders, patterns or files."""

from __future__ import annotations

import argparse

from . import signals
from .common import (
    EXIT_INTERRUPTED,
    UsageError,
    checked_options,
    given_settings,
    need_ray,
    say,
)


def cmd_batch(args: argparse.Namespace) -> int:
    """Solves every instance given; exit status 1 when the results file holds a failed
    instance (of this run or an earlier one), 128 + the signal when Ctrl-C, SIGTERM or
    SIGHUP stopped it."""
    from ..distributed.batch import run_batch

    if args.ray is not None:
        need_ray()
    values = given_settings(args, "batch")
    values["verbose"] = 0
    options = checked_options(values)
    try:
        summary = run_batch(
            args.instances,
            args.out,
            options,
            # Not given, the runner shares the CPUs among the jobs.
            threads=options.whole("threads") if "threads" in options.given else None,
            jobs=args.jobs,
            ray=args.ray,
            format=args.format,
            retry_failed=args.retry_failed,
            progress=not args.quiet,
        )
    except ValueError as err:
        raise UsageError(str(err)) from None
    except KeyboardInterrupt:
        # Ctrl-C, SIGTERM or SIGHUP: what finished is recorded, the rest is not.
        say("Interrupted; run the same command again to resume.", err=True)
        return signals.current.status(EXIT_INTERRUPTED)
    held = summary.held_solved + summary.held_failed
    say(
        f"Solved {summary.solved}, failed {summary.failed}, skipped {summary.skipped} "
        f"(done before); {summary.results} holds {held} instance(s): "
        f"{summary.held_solved} solved, {summary.held_failed} failed"
    )
    return 1 if summary.held_failed else 0
