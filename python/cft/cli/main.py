"""The ``cft`` command line: solve, batch, check, generate, demo and bench.

Exit status: 0 on success, 1 when ``check`` finds a solution wrong or the results file
of a ``batch`` holds a failed instance, 2 for a usage or input error (one line on
standard error, no traceback), 3 for an internal error (a fault of this program, not of
the input; the traceback with ``CFT_DEBUG=1``), 130 when Ctrl-C aborts (``generate``,
``batch``, or a second Ctrl-C during a solve). ``solve`` stopped by SIGTERM or SIGHUP
writes its best cover and summary as for Ctrl-C, ``batch`` keeps the lines of the
instances that finished, and both exit with 128 + the signal's number (143, 129).
"""

from __future__ import annotations

import os
import sys
import traceback
from collections.abc import Sequence

from ..io.formats import FormatError, InputError
from ..solver.settings import SettingError
from . import signals
from .batch import cmd_batch
from .bench import cmd_bench
from .check import cmd_check
from .common import (
    DEBUG_VARIABLE,
    EXIT_INPUT,
    EXIT_INTERNAL,
    EXIT_INTERRUPTED,
    PROG,
    UsageError,
    silence,
)
from .generate import cmd_generate
from .parser import build_parser
from .solve import cmd_demo, cmd_solve


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line and returns its exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if args.command is None:
            parser.print_help()
            return EXIT_INPUT
        handler = {
            "solve": cmd_solve,
            "batch": cmd_batch,
            "check": cmd_check,
            "generate": cmd_generate,
            "demo": cmd_demo,
            "bench": cmd_bench,
        }[args.command]
        if args.command in ("solve", "demo", "batch"):
            with signals.handling():
                return handler(args)
        return handler(args)
    except KeyboardInterrupt:
        return signals.current.status(EXIT_INTERRUPTED)
    except (UsageError, FormatError, InputError, SettingError, OSError) as err:
        return _fail(str(err))
    except MemoryError as err:
        detail = str(err) or "the allocator refused"
        return _fail(
            "out of memory: the input may declare more rows, columns or entries than this "
            f"machine can hold ({detail})"
        )
    except Exception as err:  # any other error is a fault of this program
        return _internal(err)


def _flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        silence(sys.stdout)


def _fail(message: str) -> int:
    _flush_stdout()
    print(f"{PROG}: error: {message}", file=sys.stderr, flush=True)
    return EXIT_INPUT


def _internal(err: Exception) -> int:
    _flush_stdout()
    if os.environ.get(DEBUG_VARIABLE, "") not in {"", "0"}:
        traceback.print_exception(err, file=sys.stderr)
        hint = "please report it with the traceback above"
    else:
        hint = f"{DEBUG_VARIABLE}=1 shows the traceback"
    print(
        f"{PROG}: internal error: {type(err).__name__}: {err} "
        f"(a fault of {PROG}, not of the input; {hint})",
        file=sys.stderr,
        flush=True,
    )
    return EXIT_INTERNAL
