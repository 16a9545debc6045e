"""The argument parser of the command line: every command's flags and help."""

from __future__ import annotations

import argparse
from pathlib import Path
from typing import Any, NoReturn

from ..bench import SOLVERS
from ..io.formats import FORMATS
from ..solver import settings
from .common import DEMO_TIME_LIMIT, EXIT_STATUSES, PROG, UsageError


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _version() -> str:
    from .. import __version__

    return f"{PROG} {__version__}"


# The defaults that a command shows where they are not the table's, and the settings that
# a command requires (a batch or a benchmark without a time limit would not end).
SHOWN_DEFAULTS: dict[str, dict[str, str]] = {
    "batch": {"threads": "CPUs / jobs, or 1"},
    "bench": {"threads": "1"},
    "demo": {"time_limit": f"{DEMO_TIME_LIMIT:g}", "verbose": "2"},
}
REQUIRED: dict[str, tuple[str, ...]] = {"batch": ("time_limit",), "bench": ("time_limit",)}


def _add_setting_flags(p: argparse.ArgumentParser, command: str) -> None:
    """Adds a flag for each setting of the table that `command` offers, with its range
    and default in the help. The values are kept as text: :func:`given_settings` converts
    them and the options check them, the same way for every command."""
    shown = SHOWN_DEFAULTS.get(command, {})
    required = REQUIRED.get(command, ())
    for setting in settings.TABLE:
        if command not in setting.commands:
            continue
        if setting.kind is bool:
            on = bool(settings.default(setting.name))
            p.add_argument(
                setting.flag,
                dest=setting.name,
                action="store_const",
                const=not on,
                default=None,
                help=f"{setting.help}; {setting.flag} turns it {'off' if on else 'on'} "
                f"(default: {'on' if on else 'off'})",
            )
            continue
        default = shown.get(setting.name) or setting.shown_default
        default = default or str(settings.default(setting.name))
        needed = setting.name in required
        p.add_argument(
            setting.flag,
            dest=setting.name,
            metavar=setting.metavar,
            required=needed,
            help=f"{setting.help}; {setting.rule()} "
            + ("(required)" if needed else f"(default: {default})"),
        )


def _add_solve_flags(p: argparse.ArgumentParser) -> None:
    _add_format_flag(p)
    p.add_argument(
        "--initsol", type=_path, metavar="FILE", help="initial solution file (default: none)"
    )
    p.add_argument(
        "--unit-costs", action="store_true", help="replace every cost by 1 (default: off)"
    )
    p.add_argument(
        "--output",
        type=_path,
        metavar="FILE",
        help="write the solution to FILE, checked before the search (default: none)",
    )
    p.add_argument(
        "--json",
        action="store_true",
        help="print only the result as JSON on standard output; progress lines are off "
        "unless --verbose asks for them, on standard error (default: off)",
    )
    p.add_argument(
        "--trace",
        type=Path,
        metavar="FILE",
        help="write the solve's trace to FILE as CSV: time, best cost, bound and which search "
        "improved them, at every better cover and bound (default: none)",
    )
    p.add_argument(
        "--plot",
        type=Path,
        metavar="FILE",
        help="draw the best cost and the bound over time (log scale) to FILE, .png, .svg or "
        ".pdf; needs matplotlib (default: none)",
    )
    p.add_argument(
        "--ray",
        metavar="ADDRESS",
        help="solve with workers on every node of a Ray cluster: auto, HOST:PORT, or local "
        "(default: this machine's threads)",
    )
    _add_setting_flags(p, "solve")


def _nonempty(text: str) -> str:
    # An empty path would name the working folder.
    if not text:
        msg = "an empty path names no file or folder"
        raise argparse.ArgumentTypeError(msg)
    return text


def _path(text: str) -> Path:
    return Path(_nonempty(text))


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        msg = f"expected an integer of 1 or more, got {text!r}"
        raise argparse.ArgumentTypeError(msg)
    return value


def _add_batch_parser(sub: Any) -> None:
    bp = sub.add_parser(
        "batch",
        help="solve every instance of folders, glob patterns or files",
        description="Solve every instance of folders, glob patterns or files: one solution "
        "file and one JSON line each (its latest) in the output folder. A batch run again "
        "with the same settings skips the instances it has done; other settings are refused.",
    )
    bp.add_argument(
        "instances",
        type=_nonempty,
        nargs="+",
        metavar="DIR_OR_GLOB",
        help="folders, quoted patterns, files",
    )
    bp.add_argument("--out", type=_path, required=True, metavar="DIR", help="output folder")
    bp.add_argument(
        "--jobs",
        type=_positive_int,
        metavar="N",
        help="instances at once, locally (default: CPUs / threads)",
    )
    bp.add_argument(
        "--ray",
        metavar="ADDRESS",
        help="one task per instance on a Ray cluster: auto, HOST:PORT, or local "
        "(default: local processes)",
    )
    _add_format_flag(bp, "format of every instance (default: told from each file)")
    bp.add_argument(
        "--retry-failed",
        action="store_true",
        help="solve failed instances again when resuming (default: off)",
    )
    bp.add_argument(
        "--quiet", action="store_true", help="no progress on standard error (default: off)"
    )
    _add_setting_flags(bp, "batch")


def _add_format_flag(
    p: argparse.ArgumentParser,
    text: str = "instance format (default: the one whose reader takes the whole file)",
) -> None:
    p.add_argument("--format", choices=[f.lower() for f in FORMATS], type=str.lower, help=text)


def build_parser() -> argparse.ArgumentParser:
    """Returns the argument parser of the command line."""
    parser = _Parser(
        prog=PROG,
        description="A Lagrangian heuristic solver for set covering.",
        epilog=EXIT_STATUSES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=_version())
    sub = parser.add_subparsers(dest="command", parser_class=_Parser)

    solve = sub.add_parser(
        "solve",
        help="solve an instance (the demo instance without one)",
        description="Solve an instance file (plain or .gz; - reads standard input). Without a "
        f"file, solve the demo instance with the given flags (time limit {DEMO_TIME_LIMIT:g}s "
        "unless given).",
    )
    solve.add_argument(
        "instance",
        type=_path,
        nargs="?",
        help="instance file, may be .gz; - for standard input (default: the demo instance)",
    )
    _add_solve_flags(solve)

    _add_batch_parser(sub)

    check = sub.add_parser(
        "check",
        help="verify that a solution file covers an instance",
        description="Verify a solution file against an instance, apart from the solver: "
        "columns exist, every row is covered, and the stated cost matches the columns' "
        "costs computed in double precision from the file.",
    )
    check.add_argument("instance", type=_path, help="instance file, may be .gz")
    check.add_argument("solution", type=_path, help="solution file: cost, then 0-based columns")
    _add_format_flag(check)
    check.add_argument(
        "--unit-costs",
        action="store_true",
        help="every cost 1, as in a solve with --unit-costs (default: off)",
    )

    gen = sub.add_parser(
        "generate",
        help="write a random instance of the classic random class",
        description="Write a random instance: every row covered at least twice, every "
        "column covering a row, the rest uniform. Progress goes to standard error.",
    )
    gen.add_argument("--rows", type=int, default=200, help="number of rows (default: 200)")
    gen.add_argument("--cols", type=int, default=2000, help="number of columns (default: 2000)")
    gen.add_argument("--density", type=float, default=0.02, help="fraction of ones (default: 0.02)")
    gen.add_argument("--min-cost", type=int, default=1, help="lowest cost (default: 1)")
    gen.add_argument("--max-cost", type=int, default=100, help="highest cost (default: 100)")
    gen.add_argument("--unit-costs", action="store_true", help="every cost 1 (default: off)")
    gen.add_argument("--seed", type=int, default=0, help="random seed (default: 0)")
    gen.add_argument(
        "--format",
        choices=["scp", "rail"],
        default="scp",
        type=str.lower,
        help="file format (default: scp)",
    )
    gen.add_argument(
        "--output",
        "-o",
        type=_path,
        required=True,
        metavar="FILE",
        help="file to write, gzip-compressed when it ends in .gz (required)",
    )

    bp = sub.add_parser(
        "bench",
        help="run this solver and the MIP solvers on instances; table and plots",
        description="Run this solver and the MIP solvers on instances under one time "
        "limit; write a table and plots. An interrupted benchmark resumes. Every solver "
        "gets the same stated budget: --time-limit more than 0 and --threads 1 or more; "
        "--seed and --no-prove apply to this solver's runs.",
    )
    bp.add_argument("instances", type=_path, nargs="+", metavar="INSTANCE", help="instance files")
    bp.add_argument(
        "--solvers",
        default=",".join(SOLVERS),
        metavar="LIST",
        help=f"comma-separated, from {','.join(SOLVERS)} (default: all)",
    )
    bp.add_argument(
        "--repeat", type=_positive_int, default=1, metavar="K", help="runs per solver (default: 1)"
    )
    bp.add_argument(
        "--out", type=_path, default=Path("cft-bench"), metavar="DIR", help="default: cft-bench"
    )
    bp.add_argument(
        "--bks",
        type=_path,
        metavar="CSV",
        help="best known values (default: bks.csv beside the first instance that has one, "
        "or in the folder above it, else ../shared/data/bks.csv if present)",
    )
    bp.add_argument(
        "--kill-after",
        type=_seconds,
        metavar="S",
        help="kill a run this long past its budget (default: 30 s + twice the budget)",
    )
    bp.add_argument(
        "--no-progress", action="store_true", help="one line per run, no bar (default: off)"
    )
    _add_setting_flags(bp, "bench")

    demo = sub.add_parser(
        "demo",
        help="solve a built-in random instance (200 x 2000)",
        description="Solve a built-in random instance of 200 rows and 2000 columns, with "
        "the settings of cft solve; --seed draws the instance too.",
    )
    _add_setting_flags(demo, "demo")
    return parser


def _seconds(text: str) -> float:
    try:
        return float(settings.parse("time_limit", text, "seconds"))
    except settings.SettingError as err:
        raise argparse.ArgumentTypeError(str(err)) from None
