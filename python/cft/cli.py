"""The ``cft`` command line: solve, batch, check, generate, demo and bench.

Exit status: 0 on success, 1 when ``check`` finds a solution wrong or an instance of a
``batch`` fails, 2 for a usage or input error (one line on standard error, no
traceback), 3 for an internal error (a fault of this program, not of the input; the
traceback with ``CFT_DEBUG=1``), 130 when Ctrl-C aborts (``generate``, ``batch``, or a
second Ctrl-C during a solve).

``solve`` is split so that reading, checking and writing stay apart from the search:
:func:`prepare_job` reads and checks everything (the output file's folder included)
before any search, :func:`solve_job` runs the search through :func:`cft.solve`, and
:func:`finish_job` writes the solution file first and prints afterwards.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import math
import os
import sys
import tempfile
import time
import traceback
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NoReturn

from . import api, bench, settings
from ._bindings import Solution
from .api import AnyInstance
from .bench import SOLVERS
from .check import check_columns, check_cost
from .formats import FORMATS, FormatError, InputError, read_file
from .generate import random_instance, write_instance
from .progress import StatusLine
from .settings import SettingError
from .solution_file import check_writable, format_cost, read_solution, write_solution

PROG = "cft"

DEMO_TIME_LIMIT = 5.0
DEMO = (200, 2000, 0.02)

# Settings offered as flags of solve, in this order; verbose has its own default.
SOLVE_SETTINGS = (
    "time_limit",
    "verbose",
    "threads",
    "seed",
    "runs",
    "heur_iters",
    "epsilon",
    "alpha",
    "beta",
    "min_fixing",
    "abs_subgrad_exit",
    "rel_subgrad_exit",
)
# Settings offered as flags of batch: the time limit is its own flag, progress is a bar,
# threads per instance are its own flag, and each instance gets the runs that fit.
BATCH_SETTINGS = tuple(
    n for n in SOLVE_SETTINGS if n not in {"time_limit", "verbose", "threads", "runs"}
)


# Exit statuses besides 0 and 1 (see the module's docstring).
EXIT_INPUT = 2
EXIT_INTERNAL = 3
EXIT_INTERRUPTED = 130
# Set to anything but 0 or empty, an internal error prints its traceback.
DEBUG_VARIABLE = "CFT_DEBUG"

EXIT_STATUSES = f"""exit status:
  0    solved, generated, or check found the solution valid
  1    check found the solution wrong, bench saw a wrong cover, or a batch instance failed
  2    bad invocation or input (one line on standard error)
  3    internal error: a fault of {PROG}, not of the input ({DEBUG_VARIABLE}=1 shows the traceback)
  130  aborted by Ctrl-C"""


class UsageError(Exception):
    """A bad invocation or input: reported in one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _version() -> str:
    from . import __version__

    return f"{PROG} {__version__}"


def _setting_help(name: str) -> str:
    setting = settings.BY_NAME[name]
    if name == "time_limit":
        shown = "none"
    elif name == "verbose":
        shown = "2, 0 with --json"
    else:
        shown = str(settings.default(name))
    return f"{setting.help}; {setting.rule()} (default: {shown})"


def _add_setting_flags(p: argparse.ArgumentParser, names: Sequence[str]) -> None:
    for name in names:
        setting = settings.BY_NAME[name]
        p.add_argument(
            setting.flag,
            dest=name,
            metavar="S" if name == "time_limit" else "N",
            help=_setting_help(name),
        )


def _add_solve_flags(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--format",
        choices=[f.lower() for f in FORMATS],
        type=str.lower,
        help="instance format (default: the one whose reader takes the whole file)",
    )
    p.add_argument(
        "--initsol", type=Path, metavar="FILE", help="initial solution file (default: none)"
    )
    p.add_argument(
        "--unit-costs", action="store_true", help="replace every cost by 1 (default: off)"
    )
    p.add_argument(
        "--output",
        type=Path,
        metavar="FILE",
        help="write the solution to FILE, checked before the search (default: none)",
    )
    p.add_argument(
        "--json",
        action="store_true",
        help="print only the result as JSON on standard output; progress lines are off "
        "(default: off)",
    )
    p.add_argument(
        "--search",
        choices=api.SEARCH_MODES,
        default=api.SEARCH_MODES[0],
        help="the searches: the Lagrangian search and a local search on the best cover "
        "(both), or one of them alone (default: both)",
    )
    p.add_argument(
        "--no-prove",
        dest="prove",
        action="store_false",
        help="search only; without it a MIP solver (CBC, else HiGHS) runs beside the search "
        "to prove the best cover optimal, and without a time limit the solve runs until the "
        "proof (default: prove)",
    )
    p.add_argument(
        "--ray",
        metavar="ADDRESS",
        help="solve with workers on every node of a Ray cluster: auto, HOST:PORT, or local "
        "(default: this machine's threads)",
    )
    _add_setting_flags(p, SOLVE_SETTINGS)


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
        "file and one JSON line each in the output folder. A batch run again skips the "
        "instances it has done.",
    )
    bp.add_argument(
        "instances", nargs="+", metavar="DIR_OR_GLOB", help="folders, quoted patterns, files"
    )
    bp.add_argument(
        "--time-limit",
        type=_seconds,
        required=True,
        metavar="S",
        help="seconds per instance (required)",
    )
    bp.add_argument("--out", type=Path, required=True, metavar="DIR", help="output folder")
    bp.add_argument(
        "--threads",
        type=_positive_int,
        metavar="N",
        help="solver threads per instance (default: CPUs / jobs, or 1)",
    )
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
    bp.add_argument(
        "--format",
        choices=[f.lower() for f in FORMATS],
        type=str.lower,
        help="format of every instance (default: told from each file)",
    )
    bp.add_argument(
        "--retry-failed",
        action="store_true",
        help="solve failed instances again when resuming (default: off)",
    )
    bp.add_argument(
        "--quiet", action="store_true", help="no progress on standard error (default: off)"
    )
    _add_setting_flags(bp, BATCH_SETTINGS)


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
        description="Solve an instance file (plain or .gz). Without a file, solve the demo "
        f"instance with the given flags (time limit {DEMO_TIME_LIMIT:g}s unless given).",
    )
    solve.add_argument(
        "instance",
        type=Path,
        nargs="?",
        help="instance file, may be .gz (default: the demo instance)",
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
    check.add_argument("instance", type=Path, help="instance file, may be .gz")
    check.add_argument("solution", type=Path, help="solution file: cost, then 0-based columns")
    check.add_argument(
        "--format",
        choices=[f.lower() for f in FORMATS],
        type=str.lower,
        help="instance format (default: the one whose reader takes the whole file)",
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
        type=Path,
        required=True,
        metavar="FILE",
        help="file to write, gzip-compressed when it ends in .gz (required)",
    )

    bp = sub.add_parser(
        "bench",
        help="run this solver and the MIP solvers on instances; table and plots",
        description="Run this solver and the MIP solvers on instances under one time "
        "limit; write a table and plots. An interrupted benchmark resumes.",
    )
    bp.add_argument("instances", type=Path, nargs="+", metavar="INSTANCE", help="instance files")
    bp.add_argument(
        "--time-limit",
        type=_seconds,
        required=True,
        metavar="S",
        help="seconds per run (required)",
    )
    bp.add_argument(
        "--solvers",
        default=",".join(SOLVERS),
        metavar="LIST",
        help=f"comma-separated, from {','.join(SOLVERS)} (default: all)",
    )
    bp.add_argument(
        "--threads", type=int, default=1, metavar="N", help="threads per solver (default: 1)"
    )
    bp.add_argument(
        "--repeat", type=int, default=1, metavar="K", help="runs per solver (default: 1)"
    )
    bp.add_argument(
        "--out", type=Path, default=Path("cft-bench"), metavar="DIR", help="default: cft-bench"
    )
    bp.add_argument(
        "--bks",
        type=Path,
        metavar="CSV",
        help="best known values (default: ../shared/data/bks.csv if present)",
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

    demo = sub.add_parser(
        "demo",
        help="solve a built-in random instance (200 x 2000)",
        description="Solve a built-in random instance of 200 rows and 2000 columns.",
    )
    demo.add_argument("--seed", type=int, default=0, help="seed of the demo instance (default: 0)")
    demo.add_argument(
        "--time-limit",
        dest="time_limit",
        default=str(DEMO_TIME_LIMIT),
        metavar="S",
        help=f"seconds (default: {DEMO_TIME_LIMIT:g})",
    )
    demo.add_argument("--verbose", default="2", metavar="N", help="progress level 0-5 (default: 2)")
    return parser


def _seconds(text: str) -> float:
    try:
        return float(settings.parse("time_limit", text, "seconds"))
    except settings.SettingError as err:
        raise argparse.ArgumentTypeError(str(err)) from None


# ---------------------------------------------------------------- output


def _say(text: str, *, err: bool = False) -> None:
    """Prints a line; a closed standard output is not an error of the run."""
    stream = sys.stderr if err else sys.stdout
    try:
        print(text, file=stream, flush=True)
    except BrokenPipeError:
        _silence(stream)


def _silence(stream: Any) -> None:
    # Further writes, the interpreter's last flush included, go nowhere.
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, stream.fileno())
    finally:
        os.close(devnull)


def _warn(text: str) -> None:
    _say(f"{PROG}: warning: {text}", err=True)


# ---------------------------------------------------------------- solve


@dataclass
class Job:
    """Everything one solve needs, read and checked before the search starts."""

    label: str
    format: str
    inst: AnyInstance
    init: Solution | None
    time_limit: float | None
    verbose: int
    values: dict[str, Any]
    output: Path | None
    json: bool
    unit_costs: bool
    started: float
    search: str = "both"
    prove: bool = True


def _checked_settings(args: argparse.Namespace) -> dict[str, float | int]:
    values: dict[str, float | int] = {}
    for name in SOLVE_SETTINGS:
        text = getattr(args, name, None)
        if text is not None:
            values[name] = settings.parse(name, text, settings.BY_NAME[name].flag)
    return values


def prepare_job(args: argparse.Namespace, path: Path, label: str) -> Job:
    """Reads the instance and the initial solution and checks the settings and the
    output file, before any search. The time limit counts from here.
    """
    started = time.monotonic()
    try:
        values = _checked_settings(args)
    except settings.SettingError as err:
        raise UsageError(str(err)) from None
    if args.json and values.get("verbose", 0) != 0:
        msg = "--json prints only the result; progress lines (--verbose) cannot go with it"
        raise UsageError(msg)
    time_limit = values.pop("time_limit", None)
    verbose = int(values.pop("verbose", 0 if args.json else 2))
    if args.initsol is not None and not args.initsol.exists():
        msg = f"no such file: {args.initsol}"
        raise UsageError(msg)
    if args.output is not None:
        check_writable(args.output)
    loaded = api.load(path, args.format, unit_costs=args.unit_costs)
    if loaded.note:
        _warn(loaded.note)
    init: Solution | None = loaded.init
    if args.initsol is not None:
        init = _starting_cover(args.initsol, loaded, unit_costs=args.unit_costs)
    if verbose > 0:
        _say(f"CFT> Parsing {loaded.parsed.format} instance from {label}\n", err=True)
        _say(f"CFT> Instance size: {loaded.parsed.nrows} x {len(loaded.parsed.costs)}.", err=True)
    return Job(
        label=label,
        format=loaded.parsed.format,
        inst=loaded.inst,
        init=init,
        time_limit=float(time_limit) if time_limit is not None else None,
        verbose=verbose,
        values=values,
        output=args.output,
        json=args.json,
        unit_costs=args.unit_costs,
        started=started,
        search=args.search,
        prove=getattr(args, "prove", True),
    )


def _starting_cover(path: Path, loaded: api.Loaded, *, unit_costs: bool) -> Solution:
    """Reads a starting solution and checks it as ``check`` would: its columns must exist
    and cover every row (else InputError). Its cost is recomputed from its columns, each
    counted once; a stated cost that differs is not used, with a warning.
    """
    sol = read_solution(path)
    parsed = loaded.parsed
    why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, sol.columns)
    if why is not None:
        msg = f"{path}: {why}"
        raise InputError(msg)
    init = api.initial_solution(loaded.inst, list(sol.columns))
    verdict = check_cost(parsed.costs, sol.columns, sol.cost)
    if verdict.error is not None:
        under = " (with --unit-costs)" if unit_costs else ""
        _warn(
            f"{path}: {verdict.error}{under}; the search starts from cost {format_cost(init.cost)}"
        )
    return init


def solve_job(job: Job) -> api.Result:
    """Runs the search through cft.solve; Ctrl-C gives the best result so far.

    With progress lines on (verbose > 0) they go to standard error, below them a status
    line (redrawn in place on a terminal), and the last line there says why the search
    stopped.
    """
    status = StatusLine(sys.stderr) if job.verbose > 0 else None
    try:
        result = api.solve(
            job.inst,
            time_limit=job.time_limit,
            verbose=job.verbose,
            initial=job.init,
            log=status.log if status else None,
            progress=status.progress if status else None,
            started=job.started,
            search=job.search,
            prove=job.prove,
            **job.values,
        )
    except api.Interrupted as stop:
        result = stop.result
    if status:
        status.finish(_stopped_line(result))
    return result


def _stopped_line(result: api.Result) -> str:
    return (
        f"Stopped: {result.status} after {result.time:.2f}s (reading {result.read_time:.2f}s); "
        f"best found at {result.best_time:.2f}s in {result.runs} run(s) on "
        f"{result.threads} thread(s), seed {result.seed}"
    )


def _finite(value: float) -> float | None:
    return value if math.isfinite(value) else None


def finish_job(job: Job, result: api.Result) -> None:
    """Writes the solution file, then prints the summary or the JSON."""
    shown = _shown_settings(
        job.values, job.time_limit, job.unit_costs, job.format, job.search, job.prove
    )
    report(job.label, result, job.output, shown if job.json else None)


def _shown_settings(
    values: Mapping[str, Any],
    time_limit: float | None,
    unit_costs: bool,
    fmt: str | None,
    search: str,
    prove: bool,
) -> dict[str, object]:
    """The settings a JSON result lists: every solve flag's value, defaults included."""
    shown: dict[str, object] = {}
    for name in SOLVE_SETTINGS:
        if name in {"time_limit", "verbose"}:
            continue
        shown[name] = values.get(name, settings.default(name))
    shown.update(
        time_limit=_finite(time_limit) if time_limit is not None else None,
        use_unit_costs=unit_costs,
        format=fmt.lower() if fmt is not None else None,
        search=search,
        prove=prove,
    )
    return shown


def report(
    label: str, result: api.Result, output: Path | None, shown: dict[str, object] | None
) -> None:
    """Writes the solution file (when asked and found), then prints the JSON of the
    result with the settings `shown`, or without them the one-line summary. Local and
    Ray solves both end here.
    """
    if output is not None:
        if math.isfinite(result.cost):
            write_solution(output, result.cost, result.columns)
        else:
            _warn(f"no cover found, so nothing was written to {output}")
    if shown is None:
        _say(_summary(result))
        return
    _say(
        json.dumps(
            {
                "instance": label,
                "cost": _finite(result.cost),
                "status": result.status,
                "proved_by": result.proved_by or None,
                "lower_bound": result.lower_bound,
                "gap": _finite(result.gap),
                "gap_percent": _finite(result.gap * 100.0),
                "columns": list(result.columns),
                "time": result.time,
                "best_time": result.best_time,
                "read_time": result.read_time,
                "runs": result.runs,
                "threads": result.threads,
                "seed": result.seed,
                "interrupted": result.interrupted,
                "lost_workers": result.lost_workers,
                "settings": shown,
            },
            allow_nan=False,
        )
    )


def _summary(result: api.Result) -> str:
    head = "Interrupted. " if result.interrupted else ""
    lost = f"{result.lost_workers} worker(s) lost, " if result.lost_workers else ""
    how = {"mip": " (proved by the MIP solver)", "bound": " (proved by the bound)"}.get(
        result.proved_by, ""
    )
    tail = f"{result.status}{how}, {lost}{result.time:.2f}s"
    if not math.isfinite(result.cost):
        return f"{head}No cover found, lower bound {result.lower_bound:.2f}, {tail}"
    return (
        f"{head}Cost {format_cost(result.cost)}, lower bound {result.lower_bound:.2f}, "
        f"gap {result.gap * 100.0:.2f}%, {len(result.columns)} columns, {tail}"
    )


def cmd_solve(args: argparse.Namespace) -> int:
    """Reads, solves, writes and reports one instance (the demo one without a file)."""
    if args.ray is not None:
        return cmd_solve_ray(args)
    if args.instance is not None:
        job = prepare_job(args, args.instance, str(args.instance))
        finish_job(job, solve_job(job))
        return 0
    if args.time_limit is None:
        args.time_limit = str(DEMO_TIME_LIMIT)
    return _solve_demo(args, seed=0)


def _need_ray() -> None:
    # A missing package is the user's to install, not a fault of this program.
    if importlib.util.find_spec("ray") is None:
        msg = "--ray needs Ray: pip install 'cft[ray]'"
        raise UsageError(msg)


def cmd_solve_ray(args: argparse.Namespace) -> int:
    """Solves one instance on a Ray cluster and reports it as a local solve does."""
    from .distributed import solve_on_ray

    _need_ray()
    if args.instance is None:
        msg = "--ray needs an instance file"
        raise UsageError(msg)
    if args.unit_costs:
        msg = "--unit-costs is not taken with --ray"
        raise UsageError(msg)
    if args.search != api.SEARCH_MODES[0]:
        msg = "--search is not taken with --ray"
        raise UsageError(msg)
    try:
        values = _checked_settings(args)
    except settings.SettingError as err:
        raise UsageError(str(err)) from None
    if args.json and values.get("verbose", 0) != 0:
        msg = "--json prints only the result; progress lines (--verbose) cannot go with it"
        raise UsageError(msg)
    time_limit = values.pop("time_limit", None)
    verbose = int(values.pop("verbose", 0 if args.json else 1))
    seed = int(values.pop("seed", 0))
    initial = None
    if args.initsol is not None:
        if not args.initsol.exists():
            msg = f"no such file: {args.initsol}"
            raise UsageError(msg)
        initial = list(read_solution(args.initsol).columns)
    if args.output is not None:
        check_writable(args.output)
    # threads and the solver's parameters, as solve_on_ray takes them.
    solver_settings: dict[str, Any] = dict(values)
    try:
        result = solve_on_ray(
            args.instance,
            address=args.ray,
            time_limit=None if time_limit is None else float(time_limit),
            seed=seed,
            format=args.format,
            initial=initial,
            verbose=verbose,
            **solver_settings,
        )
    except api.Interrupted as stop:
        result = stop.result
    shown = None
    if args.json:
        shown = _shown_settings(
            # Ray workers run the search alone: no MIP solver proves there.
            {**values, "seed": seed},
            time_limit,
            False,
            args.format,
            api.SEARCH_MODES[0],
            False,
        )
        shown["ray"] = args.ray
    report(str(args.instance), result, args.output, shown)
    return 0


def _solve_demo(args: argparse.Namespace, seed: int) -> int:
    rows, cols, density = DEMO
    inst = random_instance(rows, cols, density, seed=seed)
    with tempfile.TemporaryDirectory(prefix="cft-demo-") as tmp:
        path = Path(tmp) / "demo.txt"
        write_instance(inst, path, "SCP")
        _say(
            f"Demo: a random instance of {rows} rows and {cols} columns "
            f"({density:.0%} density, costs 1-100, seed {seed}), "
            f"time limit {float(args.time_limit):g}s.",
            err=args.json,
        )
        job = prepare_job(args, path, "demo")
    finish_job(job, solve_job(job))
    return 0


def cmd_demo(args: argparse.Namespace) -> int:
    """Generates the built-in instance and solves it with a short time limit."""
    ns = build_parser().parse_args(
        ["solve", "--time-limit", args.time_limit, "--verbose", args.verbose]
    )
    return _solve_demo(ns, seed=args.seed)


# ---------------------------------------------------------------- batch


def cmd_batch(args: argparse.Namespace) -> int:
    """Solves every instance given; exit status 1 when any of them failed."""
    from .batch import solve_batch

    if args.ray is not None:
        _need_ray()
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
        _say("Interrupted; run the same command again to resume.", err=True)
        return EXIT_INTERRUPTED
    _say(
        f"Solved {summary.solved}, failed {summary.failed}, skipped {summary.skipped} "
        f"(done before); results in {summary.results}"
    )
    return 1 if summary.failed else 0


# ---------------------------------------------------------------- check


def cmd_check(args: argparse.Namespace) -> int:
    """Verifies a solution file against an instance, apart from the solver.

    The cost is recomputed in double precision from the costs as the file writes them;
    a stated cost that differs only by the solver's single-precision rounding is noted.
    """
    sol = read_solution(args.solution)
    parsed = read_file(args.instance, args.format)
    why = check_columns(parsed.nrows, parsed.begs, parsed.idxs, parsed.row_label, sol.columns)
    verdict = check_cost(parsed.costs, sol.columns, sol.cost) if why is None else None
    if verdict is None or verdict.error is not None:
        _say(f"WRONG: {why if verdict is None else verdict.error}")
        return 1
    text = f"OK: {verdict.columns} columns cover all {parsed.nrows} rows at cost {verdict.cost!r}"
    if verdict.difference > 0:
        text += (
            f"; the stated cost {sol.cost!r} differs by {verdict.difference:g} "
            "through the solver's single-precision costs"
        )
    _say(text)
    return 0


# ---------------------------------------------------------------- generate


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
            _silence(sys.stderr)

    return show


def cmd_generate(args: argparse.Namespace) -> int:
    """Writes a random instance; the file appears only once it is whole, so Ctrl-C
    while writing leaves what was there before."""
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
    _say(
        f"Drew {inst.nnz} nonzeros in {time.perf_counter() - start:.1f}s; writing {args.output}",
        err=True,
    )
    write_instance(inst, args.output, args.format.upper(), _progress_printer("writing"))
    if sys.stderr.isatty():
        sys.stderr.write("\n")
    _say(
        f"Wrote {args.output}: {args.rows} rows, {args.cols} columns, {inst.nnz} nonzeros "
        f"({args.format.upper()} format, seed {args.seed}) in "
        f"{time.perf_counter() - start:.1f}s"
    )
    return 0


# ---------------------------------------------------------------- bench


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
            say=_say,
        )
    except bench.BenchError as err:
        raise UsageError(str(err)) from None
    except KeyboardInterrupt:
        _say(f"Interrupted. Finished runs are in {args.out}; the same command resumes.")
        return EXIT_INTERRUPTED
    _say(f"{report.new_runs} new run(s); wrote " + ", ".join(str(p) for p in report.files))
    return 0 if report.ok else 1


# ---------------------------------------------------------------- main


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
        return handler(args)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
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
        _silence(sys.stdout)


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
