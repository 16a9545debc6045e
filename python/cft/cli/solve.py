"""``cft solve`` and ``cft demo``.

``solve`` is split so that reading, checking and writing stay apart from the search:
:func:`prepare_job` reads and checks everything (the output file's folder included)
before any search, :func:`solve_job` runs the search through :func:`cft.solve`, and
:func:`finish_job` writes the solution file first and prints afterwards."""

from __future__ import annotations

import argparse
import math
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from .. import _bindings
from ..engine import AnyInstance
from ..io.check import check_columns, check_cost
from ..io.formats import InitialCoverError, InputError, check_file
from ..io.generate import random_instance, write_instance
from ..io.solution_file import (
    check_not_input,
    check_writable,
    format_cost,
    read_solution,
)
from ..solver import api, settings
from ..solver.inputs import Loaded, initial_solution, load
from ..solver.picture import need_matplotlib, plot, write_trace
from ..solver.progress import StatusLine
from ..solver.result import Interrupted, Result
from ..solver.settings import Options
from . import signals
from .common import (
    DEMO,
    DEMO_TIME_LIMIT,
    UsageError,
    checked_options,
    given_settings,
    need_ray,
    say,
    warn,
)
from .parser import SHOWN_DEFAULTS, build_parser
from .report import report, shown_settings, stopped_line


@dataclass
class Job:
    """Everything one solve needs, read and checked before the search starts."""

    label: str
    format: str
    inst: AnyInstance
    init: _bindings.Solution | None
    options: Options
    output: Path | None
    initsol: Path | None
    json: bool
    unit_costs: bool
    started: float
    trace: Path | None = None
    plot: Path | None = None


def _options(args: argparse.Namespace, *, verbose: int) -> Options:
    """Returns the settings given as flags, checked once, with the tool's default of
    verbose (`verbose`, 0 with --json)."""
    values = given_settings(args, "solve")
    values.setdefault("verbose", 0 if args.json else verbose)
    return checked_options(values)


def prepare_job(args: argparse.Namespace, path: Path, label: str) -> Job:
    """Reads the instance and the initial solution and checks the settings and the
    output file, before any search. The time limit counts from here.
    """
    started = time.monotonic()
    options = _options(args, verbose=2)
    if args.initsol is not None:
        check_file(args.initsol, "a solution file")
    if args.output is not None:
        check_writable(args.output)
        check_not_input(args.output, _inputs(args, path))
    _check_pictures(args, path)
    loaded = load(path, args.format, unit_costs=args.unit_costs)
    for note in loaded.parsed.notes:
        warn(note)
    if loaded.note:
        warn(loaded.note)
    init: _bindings.Solution | None = loaded.init
    if args.initsol is not None:
        init = _starting_cover(args.initsol, loaded, unit_costs=args.unit_costs)
    if options.whole("verbose") > 0:
        say(f"CFT> Parsing {loaded.parsed.format} instance from {label}\n", err=True)
        say(f"CFT> Instance size: {loaded.parsed.nrows} x {len(loaded.parsed.costs)}.", err=True)
    return Job(
        label=label,
        format=loaded.parsed.format,
        inst=loaded.inst,
        init=init,
        options=options,
        output=args.output,
        initsol=args.initsol,
        json=args.json,
        unit_costs=args.unit_costs,
        started=started,
        trace=args.trace,
        plot=args.plot,
    )


def _check_pictures(args: argparse.Namespace, path: Path) -> None:
    """Checks the trace and plot files before the search: writable, no input, distinct
    from the solution file, and matplotlib there for a plot."""
    asked = {"the solution": args.output, "the trace": args.trace, "the plot": args.plot}
    given = [(what, out) for what, out in asked.items() if out is not None]
    for k, (what, out) in enumerate(given):
        if what != "the solution":
            check_writable(out, what)
            check_not_input(out, _inputs(args, path), what)
        for other, earlier in given[:k]:
            special = out.exists() and not out.is_file()  # /dev/null takes both
            if not special and out.resolve() == earlier.resolve():
                msg = f"{other} and {what} would both be written to {out}"
                raise UsageError(msg)
    if args.plot is not None:
        try:
            need_matplotlib()
        except ImportError as err:
            raise UsageError(str(err)) from None


def _inputs(args: argparse.Namespace, instance: Path) -> dict[str, Path | None]:
    return {"the instance": instance, "the initial solution": args.initsol}


def _starting_cover(path: Path, loaded: Loaded, *, unit_costs: bool) -> _bindings.Solution:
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
    init = initial_solution(loaded.inst, list(sol.columns))
    verdict = check_cost(parsed.costs, sol.columns, sol.cost)
    if verdict.error is not None:
        under = " (with --unit-costs)" if unit_costs else ""
        # The cost as the solver holds the costs, summed in double precision.
        start = math.fsum(float(loaded.inst.costs[j]) for j in init.idxs)
        warn(f"{path}: {verdict.error}{under}; the search starts from cost {format_cost(start)}")
    return init


def solve_job(job: Job) -> Result:
    """Runs the search through cft.solve; Ctrl-C gives the best result so far.

    With progress lines on (verbose > 0) they go to standard error, below them a status
    line (redrawn in place on a terminal), and the last line there says why the search
    stopped.
    """
    status = StatusLine(sys.stderr) if job.options.whole("verbose") > 0 else None
    try:
        result = api.solve_with(
            job.inst,
            job.options,
            initial=job.init,
            log=status.log if status else None,
            progress=status.progress if status else None,
            started=job.started,
        )
    except Interrupted as stop:
        result = stop.result
        signals.current.stopped()
    except InputError as err:  # a fault of the starting cover is named by its file
        if job.initsol is None or not str(err).startswith("the initial solution"):
            raise
        msg = f"{job.initsol}: {err}"
        raise InputError(msg) from None
    if status:
        status.finish(stopped_line(result))
    return result


def finish_job(job: Job, result: Result) -> None:
    """Writes the solution file, then prints the summary or the JSON."""
    shown = shown_settings(job.options, unit_costs=job.unit_costs, fmt=job.format)
    report(job.label, result, job.output, shown if job.json else None)
    if job.trace is not None:
        write_trace(job.trace, result)
    if job.plot is not None:
        plot(result, job.plot, name=_instance_name(job.label))


def _instance_name(label: str) -> str:
    """The name of an instance for a title: its file name without a compression suffix
    and without its format's suffix (rail507, scp41)."""
    name = Path(label).name
    for packed in (".gz", ".bz2", ".xz"):
        name = name.removesuffix(packed)
    return Path(name).stem if Path(name).suffix else name


def cmd_solve(args: argparse.Namespace) -> int:
    """Reads, solves, writes and reports one instance (the demo one without a file)."""
    if args.ray is not None:
        return cmd_solve_ray(args)
    if args.instance is not None:
        job = prepare_job(args, args.instance, str(args.instance))
        finish_job(job, solve_job(job))
        return signals.current.status(0)
    if args.time_limit is None:
        args.time_limit = str(DEMO_TIME_LIMIT)
    return _solve_demo(args, seed=0)


def cmd_solve_ray(args: argparse.Namespace) -> int:
    """Solves one instance on a Ray cluster and reports it as a local solve does."""
    from ..distributed.ray_solve import solve_on_ray_with

    need_ray()
    if args.instance is None:
        msg = "--ray needs an instance file"
        raise UsageError(msg)
    if args.unit_costs:
        msg = "--unit-costs is not taken with --ray"
        raise UsageError(msg)
    if args.trace is not None or args.plot is not None:
        msg = "--trace and --plot are not taken with --ray (its workers keep no trace)"
        raise UsageError(msg)
    options = _options(args, verbose=1)
    initial = None
    if args.initsol is not None:
        initial = list(read_solution(args.initsol).columns)
    if args.output is not None:
        check_writable(args.output)
        check_not_input(args.output, _inputs(args, args.instance))
    try:
        result = solve_on_ray_with(
            args.instance, options, address=args.ray, format=args.format, initial=initial
        )
    except Interrupted as stop:
        result = stop.result
        signals.current.stopped()
    except InitialCoverError as err:  # named by its file, as a local solve names it
        msg = f"{args.initsol}: {err.why}"
        raise InputError(msg) from None
    shown = None
    if args.json:
        shown = shown_settings(options, unit_costs=False, fmt=args.format, ray=args.ray)
        shown["prove"] = False  # the workers search alone
    report(str(args.instance), result, args.output, shown)
    return signals.current.status(0)


def _solve_demo(args: argparse.Namespace, seed: int | None) -> int:
    """Solves the demo instance drawn with `seed` (None: the search's seed)."""
    # Every setting is checked before the banner promises a solve.
    options = _options(args, verbose=2)
    if seed is None:
        seed = options.whole("seed")
    rows, cols, density = DEMO
    inst = random_instance(rows, cols, density, seed=seed)
    with tempfile.TemporaryDirectory(prefix="cft-demo-") as tmp:
        path = Path(tmp) / "demo.txt"
        write_instance(inst, path, "SCP")
        say(
            f"Demo: a random instance of {rows} rows and {cols} columns "
            f"({density:.0%} density, costs 1-100, seed {seed}), "
            f"time limit {float(args.time_limit):g}s.",
            err=args.json,
        )
        job = prepare_job(args, path, "demo")
    finish_job(job, solve_job(job))
    return signals.current.status(0)


def cmd_demo(args: argparse.Namespace) -> int:
    """Generates the built-in instance and solves it with a short time limit; its seed
    draws the instance and seeds the search."""
    argv = ["solve"]
    shown = SHOWN_DEFAULTS["demo"]
    for setting in settings.TABLE:
        if "demo" not in setting.commands:
            continue
        value = getattr(args, setting.name, None)
        if value is None:
            value = shown.get(setting.name)
        if value is None:
            continue
        # A switch was stored as the value it turns its setting to.
        argv += [setting.flag] if setting.kind is bool else [setting.flag, str(value)]
    return _solve_demo(build_parser().parse_args(argv), seed=None)
