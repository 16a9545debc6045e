"""``cft generate``: a random instance written to a file."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Any

from ..io.generate import random_instance, write_instance
from ..io.solution_file import check_writable
from .common import say, silence


def _progress_printer(label: str) -> Any:
    tty = sys.stderr.isatty()
    last = [-1]

    def show(fraction: float) -> None:
        percent = int(fraction * 100)
        if percent == last[0] or (not tty and percent // 25 == last[0] // 25):
            return
        last[0] = percent
        end = "\r" if tty else "\n"
        try:
            sys.stderr.write(f"{label}: {percent}%{end}")
            sys.stderr.flush()
        except BrokenPipeError:
            silence(sys.stderr)

    return show


def cmd_generate(args: argparse.Namespace) -> int:
    """Writes a random instance; the file appears only once it is whole, so Ctrl-C
    while writing leaves what was there before."""
    check_writable(args.output, "the instance")
    start = time.perf_counter()
    inst = random_instance(
        args.rows,
        args.cols,
        args.density,
        min_cost=args.min_cost,
        max_cost=args.max_cost,
        unit_costs=args.unit_costs,
        seed=args.seed,
    )
    say(
        f"Drew {inst.nnz} nonzeros in {time.perf_counter() - start:.1f}s; writing {args.output}",
        err=True,
    )
    write_instance(inst, args.output, args.format.upper(), _progress_printer("writing"))
    if sys.stderr.isatty():
        sys.stderr.write("\n")
    say(
        f"Wrote {args.output}: {args.rows} rows, {args.cols} columns, {inst.nnz} nonzeros "
        f"({args.format.upper()} format, seed {args.seed}) in "
        f"{time.perf_counter() - start:.1f}s"
    )
    return 0
