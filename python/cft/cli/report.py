"""How a solve is reported, local or on Ray alike: the solution file, then the one-line
summary or the JSON of the result.
"""

from __future__ import annotations

import json
import math
from pathlib import Path

from ..io.solution_file import format_bound, format_cost, write_solution
from ..solver.result import Result
from ..solver.settings import Options
from .common import say, warn


def stopped_line(result: Result) -> str:
    return (
        f"Stopped: {result.status} after {result.time:.2f}s (reading {result.read_time:.2f}s); "
        f"best found at {result.best_time:.2f}s in {result.runs} run(s) on "
        f"{result.threads} thread(s), seed {result.seed}"
    )


def finite(value: float) -> float | None:
    return value if math.isfinite(value) else None


def shown_settings(
    options: Options, *, unit_costs: bool, fmt: str | None, **extra: object
) -> dict[str, object]:
    """The settings a JSON result lists: every setting of the table that a result shows,
    defaults included, then how the instance was read and `extra` (e.g. the Ray address)."""
    return {
        **options.shown(),
        "use_unit_costs": unit_costs,
        "format": fmt.lower() if fmt is not None else None,
        **extra,
    }


def report(
    label: str, result: Result, output: Path | None, shown: dict[str, object] | None
) -> None:
    """Writes the solution file (when asked and found), then prints the JSON of the
    result with the settings `shown`, or without them the one-line summary. Local and
    Ray solves both end here.

    A solution file that cannot be written (its folder removed during the search, a full
    disk) loses nothing else: the summary or the JSON is printed all the same, and then
    an OSError naming the file is raised.
    """
    failed: OSError | None = None
    if output is not None:
        if math.isfinite(result.cost):
            try:
                write_solution(output, result.cost, result.columns)
            except OSError as err:
                why = err.strerror or str(err)
                failed = type(err)(f"cannot write the solution to {output}: {why}")
        else:
            warn(f"no cover found, so nothing was written to {output}")
    _print_result(label, result, shown)
    if failed is not None:
        raise failed


def _print_result(label: str, result: Result, shown: dict[str, object] | None) -> None:
    if shown is None:
        say(summary_line(result))
        return
    say(
        json.dumps(
            {
                "instance": label,
                "cost": finite(result.cost),
                "status": result.status,
                "proved_by": result.proved_by or None,
                "lower_bound": result.lower_bound,
                "gap": finite(result.gap),
                "gap_percent": finite(result.gap * 100.0),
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


def summary_line(result: Result) -> str:
    head = "Interrupted. " if result.interrupted else ""
    lost = f"{result.lost_workers} worker(s) lost, " if result.lost_workers else ""
    how = {"mip": " (proved by the MIP solver)", "bound": " (proved by the bound)"}.get(
        result.proved_by, ""
    )
    tail = f"{result.status}{how}, {lost}{result.time:.2f}s"
    if not math.isfinite(result.cost):
        return f"{head}No cover found, lower bound {format_bound(result.lower_bound)}, {tail}"
    cost = format_cost(result.cost)
    return (
        f"{head}Cost {cost}, lower bound {format_bound(result.lower_bound, cost)}, "
        f"gap {result.gap * 100.0:.2f}%, {len(result.columns)} columns, {tail}"
    )
