"""The ``cft`` command line: solve, check, generate, demo and bench.

Exit status: 0 on success, 1 when ``check`` finds a solution wrong, 2 for a usage or
input error (one line on standard error, no traceback), 130 when a second Ctrl-C
aborts a solve.
"""

from __future__ import annotations

import argparse
import json
import math
import struct
import sys
import tempfile
import time
from collections.abc import Sequence
from pathlib import Path
from typing import Any, NoReturn

from . import _bindings, bench
from .api import SETTINGS, _read_into, gap_percent, make_environment, stop_on_interrupt
from .bench import SOLVERS
from .check import cover_error
from .formats import FORMATS, FormatError
from .generate import random_instance, write_instance
from .solution_file import read_solution, write_solution

PROG = "cft"

# (flag, Environment field, type, help): the solver parameters users tune.
TUNING: tuple[tuple[str, str, type, str], ...] = (
    ("--heur-iters", "heur_iters", int, "greedy calls per heuristic phase (default 250)"),
    (
        "--epsilon",
        "epsilon",
        float,
        "cost margin for improvements and the stop test (default 0.999)",
    ),
    (
        "--alpha",
        "alpha",
        float,
        "growth factor of the refinement's fixing fraction, > 1 (default 1.1)",
    ),
    ("--beta", "beta", float, "factor on the first lower bound in the stop test (default 1)"),
    (
        "--min-fixing",
        "min_fixing",
        float,
        "fixing fraction after an improvement, in (0, 1] (default 0.3)",
    ),
)

DEMO_TIME_LIMIT = 5.0


class UsageError(Exception):
    """A bad invocation or input: reported in one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _positive_float(text: str) -> float:
    value = float(text)
    if math.isnan(value) or value < 0:
        msg = f"expected a non-negative number, got {text}"
        raise argparse.ArgumentTypeError(msg)
    return value


def _non_negative_int(text: str) -> int:
    value = int(text)
    if value < 0:
        msg = f"expected a non-negative integer, got {text}"
        raise argparse.ArgumentTypeError(msg)
    return value


def _add_solve_flags(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--format",
        choices=[f.lower() for f in FORMATS],
        type=str.lower,
        help="instance format (default: from the file name, else its content)",
    )
    p.add_argument("--initsol", type=Path, metavar="FILE", help="initial solution file")
    p.add_argument("--unit-costs", action="store_true", help="replace every cost by 1")
    p.add_argument(
        "--time-limit", type=_positive_float, metavar="S", help="seconds (default: none)"
    )
    p.add_argument(
        "--verbose",
        type=_non_negative_int,
        default=None,
        metavar="N",
        help="progress level 0-5 (default 2, or 0 with --json)",
    )
    p.add_argument("--output", type=Path, metavar="FILE", help="write the solution to FILE")
    p.add_argument("--json", action="store_true", help="print the result as JSON")
    for flag, _, kind, text in TUNING:
        p.add_argument(flag, type=_non_negative_int if kind is int else float, help=text)


def build_parser() -> argparse.ArgumentParser:
    """Returns the argument parser of the command line."""
    parser = _Parser(prog=PROG, description="A Lagrangian heuristic solver for set covering.")
    sub = parser.add_subparsers(dest="command", parser_class=_Parser)

    solve = sub.add_parser("solve", help="solve an instance (the demo instance without one)")
    solve.add_argument("instance", type=Path, nargs="?", help="instance file, may be .gz")
    _add_solve_flags(solve)

    check = sub.add_parser("check", help="verify that a solution file covers an instance")
    check.add_argument("instance", type=Path)
    check.add_argument("solution", type=Path)
    check.add_argument("--format", choices=[f.lower() for f in FORMATS], type=str.lower)

    gen = sub.add_parser("generate", help="write a random instance of the classic random class")
    gen.add_argument("--rows", type=int, default=200)
    gen.add_argument("--cols", type=int, default=2000)
    gen.add_argument("--density", type=float, default=0.02, help="fraction of ones (default 0.02)")
    gen.add_argument("--min-cost", type=int, default=1)
    gen.add_argument("--max-cost", type=int, default=100)
    gen.add_argument("--unit-costs", action="store_true")
    gen.add_argument("--seed", type=int, default=0)
    gen.add_argument("--format", choices=["scp", "rail"], default="scp", type=str.lower)
    gen.add_argument("--output", "-o", type=Path, required=True, metavar="FILE")

    bp = sub.add_parser(
        "bench", help="run this solver and the MIP solvers on instances; table and plots"
    )
    bp.add_argument("instances", type=Path, nargs="+", metavar="INSTANCE")
    bp.add_argument(
        "--time-limit", type=_positive_float, required=True, metavar="S", help="seconds per run"
    )
    bp.add_argument(
        "--solvers",
        default=",".join(SOLVERS),
        metavar="LIST",
        help=f"comma-separated, from {','.join(SOLVERS)} (default: all)",
    )
    bp.add_argument("--threads", type=int, default=1, metavar="N", help="threads per solver")
    bp.add_argument("--repeat", type=int, default=1, metavar="K", help="runs per solver")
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
        type=_positive_float,
        metavar="S",
        help="kill a run this long past its budget (default: 30 s + twice the budget)",
    )
    bp.add_argument("--no-progress", action="store_true", help="one line per run, no bar")

    demo = sub.add_parser("demo", help="solve a built-in random instance (200 x 2000)")
    demo.add_argument("--seed", type=int, default=0)
    demo.add_argument("--time-limit", type=_positive_float, default=DEMO_TIME_LIMIT, metavar="S")
    demo.add_argument("--verbose", type=_non_negative_int, default=2, metavar="N")
    return parser


def _say(text: str) -> None:
    print(text, flush=True)


def _settings(args: argparse.Namespace) -> dict[str, Any]:
    return {
        field: getattr(args, field) for _, field, _, _ in TUNING if getattr(args, field) is not None
    }


def _summary(cost: float, lb: float, ncols: int, seconds: float, interrupted: bool) -> str:
    head = "Interrupted. " if interrupted else ""
    return (
        f"{head}Cost {cost:g}, lower bound {lb:.2f} (first pass), gap "
        f"{gap_percent(cost, lb):.2f}%, {ncols} columns, {seconds:.2f}s"
    )


def cmd_solve(args: argparse.Namespace) -> int:
    """Reads, solves, reports and writes one instance."""
    verbose = args.verbose if args.verbose is not None else (0 if args.json else 2)
    try:
        env = make_environment(args.time_limit, verbose, **_settings(args))
    except (TypeError, ValueError) as err:
        raise UsageError(str(err)) from None
    env.use_unit_costs = args.unit_costs
    if args.initsol is not None:
        if not args.initsol.is_file():
            msg = f"no such file: {args.initsol}"
            raise UsageError(msg)
        env.initsol_path = str(args.initsol)
    fd = _read_into(env, args.instance, args.format)
    start = time.perf_counter()
    with stop_on_interrupt(env) as interrupted:
        res = _bindings.run(env, fd.inst, fd.init_sol)
    seconds = time.perf_counter() - start
    cost, lb, cols = float(res.sol.cost), float(res.dual.cost), list(res.sol.idxs)
    if args.output is not None:
        write_solution(args.output, cost, cols)
    if args.json:
        settings: dict[str, object] = {name: _shortest(getattr(env, name)) for name in SETTINGS}
        settings.update(
            time_limit=None if math.isinf(env.time_limit) else env.time_limit,
            use_unit_costs=env.use_unit_costs,
            format=env.parser.lower(),
        )
        print(
            json.dumps(
                {
                    "instance": str(args.instance),
                    "cost": cost,
                    "lower_bound": lb,
                    "gap_percent": gap_percent(cost, lb),
                    "columns": cols,
                    "time": seconds,
                    "interrupted": interrupted[0],
                    "settings": settings,
                },
                allow_nan=False,
                default=str,
            ),
            flush=True,
        )
    else:
        _say(_summary(cost, lb, len(cols), seconds, interrupted[0]))
    return 0


def _shortest(value: float | int) -> float | int:
    """Returns a single-precision setting as the shortest decimal that rounds back to it."""
    if isinstance(value, int):
        return value
    packed = struct.pack("f", value)
    for digits in range(6, 10):
        short = float(f"{value:.{digits}g}")
        if struct.pack("f", short) == packed:
            return short
    return value


def cmd_check(args: argparse.Namespace) -> int:
    """Verifies a solution file against an instance, apart from the solver."""
    if not args.solution.is_file():
        msg = f"no such file: {args.solution}"
        raise UsageError(msg)
    env = _bindings.Environment()
    env.verbose = 0
    inst = _read_into(env, args.instance, args.format).inst
    sol = read_solution(args.solution)
    error = cover_error(inst, sol.columns, sol.cost)
    if error is not None:
        _say(f"WRONG: {error}")
        return 1
    total = math.fsum(inst.costs[j] for j in sol.columns)
    _say(f"OK: {len(sol.columns)} columns cover all {len(inst.rows)} rows at cost {total:g}")
    return 0


def cmd_generate(args: argparse.Namespace) -> int:
    """Writes a random instance."""
    try:
        inst = random_instance(
            args.rows,
            args.cols,
            args.density,
            min_cost=args.min_cost,
            max_cost=args.max_cost,
            unit_costs=args.unit_costs,
            seed=args.seed,
        )
    except ValueError as err:
        raise UsageError(str(err)) from None
    write_instance(inst, args.output, args.format.upper())
    nnz = sum(len(c) for c in inst.columns)
    _say(
        f"Wrote {args.output}: {args.rows} rows, {args.cols} columns, {nnz} nonzeros "
        f"({args.format.upper()} format, seed {args.seed})"
    )
    return 0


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
        return 130
    _say(f"{report.new_runs} new run(s); wrote " + ", ".join(str(p) for p in report.files))
    return 0 if report.ok else 1


def cmd_demo(args: argparse.Namespace) -> int:
    """Generates the built-in instance and solves it with a short time limit."""
    inst = random_instance(200, 2000, 0.02, seed=args.seed)
    with tempfile.TemporaryDirectory(prefix="cft-demo-") as tmp:
        path = Path(tmp) / "scp-demo.txt"
        write_instance(inst, path, "SCP")
        _say(
            f"Demo: a random instance of 200 rows and 2000 columns (2% density, costs 1-100, "
            f"seed {args.seed}), time limit {args.time_limit:g}s."
        )
        ns = build_parser().parse_args(
            [
                "solve",
                str(path),
                "--time-limit",
                str(args.time_limit),
                "--verbose",
                str(args.verbose),
            ]
        )
        return cmd_solve(ns)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line and returns its exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if args.command is None:
            parser.print_help()
            return 2
        if args.command == "solve" and args.instance is None:
            return cmd_demo(parser.parse_args(["demo"]))
        handler = {
            "solve": cmd_solve,
            "check": cmd_check,
            "generate": cmd_generate,
            "demo": cmd_demo,
            "bench": cmd_bench,
        }[args.command]
        return handler(args)
    except (UsageError, FormatError, OSError) as err:
        return _fail(str(err))
    except (ValueError, IndexError, RuntimeError) as err:
        # The readers' and the solver's own errors: bad input, not a bug to trace.
        return _fail(str(err))


def _fail(message: str) -> int:
    sys.stdout.flush()
    print(f"{PROG}: error: {message}", file=sys.stderr, flush=True)
    return 2
