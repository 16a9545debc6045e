"""``cft solve`` and ``cft demo``.

``solve`` is split so that reading, checking and writing stay apart from the search:
:func:`prepare_job` reads and checks everything (the output file's folder included)
before any search, :func:`solve_job` runs the search through :func:`cft.solve`, and
:func:`finish_job` writes the solution file first and prints afterwards."""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ..engine import AnyInstance, AnySolution
from ..io.check import check_columns, check_cost
from ..io.formats import InputError, check_file
from ..io.generate import random_instance, write_instance
from ..io.solution_file import check_writable, format_cost, read_solution
from ..solver import api, settings
from ..solver.inputs import InitialCoverError, Loaded, initial_solution, load
from ..solver.progress import StatusLine
from ..solver.result import Interrupted, Result
from .common import DEMO, DEMO_TIME_LIMIT, SOLVE_SETTINGS, UsageError, need_ray, say, warn
from .parser import build_parser
from .report import report, shown_settings, stopped_line


@dataclass
class Job:
    """Everything one solve needs, read and checked before the search starts."""

    label: str
    format: str
    inst: AnyInstance
    init: AnySolution | None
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
    time_limit = values.pop("time_limit", None)
    verbose = int(values.pop("verbose", 0 if args.json else 2))
    if args.initsol is not None:
        check_file(args.initsol, "a solution file")
    if args.output is not None:
        check_writable(args.output)
    loaded = load(path, args.format, unit_costs=args.unit_costs)
    if loaded.note:
        warn(loaded.note)
    init: AnySolution | None = loaded.init
    if args.initsol is not None:
        init = _starting_cover(args.initsol, loaded, unit_costs=args.unit_costs)
    if verbose > 0:
        say(f"CFT> Parsing {loaded.parsed.format} instance from {label}\n", err=True)
        say(f"CFT> Instance size: {loaded.parsed.nrows} x {len(loaded.parsed.costs)}.", err=True)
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


def _starting_cover(path: Path, loaded: Loaded, *, unit_costs: bool) -> AnySolution:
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
        warn(
            f"{path}: {verdict.error}{under}; the search starts from cost {format_cost(init.cost)}"
        )
    return init


def solve_job(job: Job) -> Result:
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
    except Interrupted as stop:
        result = stop.result
    if status:
        status.finish(stopped_line(result))
    return result


def finish_job(job: Job, result: Result) -> None:
    """Writes the solution file, then prints the summary or the JSON."""
    shown = shown_settings(
        job.values, job.time_limit, job.unit_costs, job.format, job.search, job.prove
    )
    report(job.label, result, job.output, shown if job.json else None)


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


def cmd_solve_ray(args: argparse.Namespace) -> int:
    """Solves one instance on a Ray cluster and reports it as a local solve does."""
    from ..distributed.ray_solve import solve_on_ray

    need_ray()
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
    time_limit = values.pop("time_limit", None)
    verbose = int(values.pop("verbose", 0 if args.json else 1))
    seed = int(values.pop("seed", 0))
    initial = None
    if args.initsol is not None:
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
    except Interrupted as stop:
        result = stop.result
    except InitialCoverError as err:  # named by its file, as a local solve names it
        msg = f"{args.initsol}: {err.why}"
        raise InputError(msg) from None
    shown = None
    if args.json:
        shown = shown_settings(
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
    try:  # every setting is checked before the banner promises a solve
        _checked_settings(args)
    except settings.SettingError as err:
        raise UsageError(str(err)) from None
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
    return 0


def cmd_demo(args: argparse.Namespace) -> int:
    """Generates the built-in instance and solves it with a short time limit."""
    ns = build_parser().parse_args(
        ["solve", "--time-limit", args.time_limit, "--verbose", args.verbose]
    )
    return _solve_demo(ns, seed=args.seed)
