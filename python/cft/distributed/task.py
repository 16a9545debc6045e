"""One instance of a batch: its options, its solve and the record it leaves, whether it ran
in a local process or a Ray task.
"""

from __future__ import annotations

import math
import socket
import time
from collections.abc import Mapping
from pathlib import Path
from typing import Any

RESULTS_FILE = "results.jsonl"
# A solver process stopped by Ctrl-C ends with the shell's status for SIGINT.
INTERRUPTED_EXIT = 130
SOLUTION_SUFFIX = ".sol"

# Files in an instance folder that are never instances (notes, tables, our own output).
_NOT_INSTANCES = frozenset({".md", ".csv", ".json", ".jsonl", ".sol"})

Record = dict[str, Any]


def solve_options(
    time_limit: float | None,
    threads: int | None,
    seed: int,
    fmt: str | None,
    settings: Mapping[str, float | int],
) -> dict[str, Any]:
    """Returns the options that every instance of a batch is solved with."""
    if time_limit is not None and (math.isnan(time_limit) or time_limit < 0):
        msg = f"time_limit must be a non-negative number of seconds, got {time_limit}"
        raise ValueError(msg)
    if threads is not None and threads < 1:
        msg = f"threads must be 1 or more, got {threads}"
        raise ValueError(msg)
    return {
        "time_limit": time_limit,
        "threads": threads,
        "seed": seed,
        "format": fmt,
        "settings": dict(settings),
    }


def solve_instance(path: Path, options: Mapping[str, Any]) -> Record:
    """Solves one instance file and returns its record, the chosen columns included."""
    from ..solver.api import solve

    start = time.perf_counter()
    kwargs: dict[str, Any] = dict(options["settings"])
    kwargs["seed"] = options["seed"]
    if options["threads"] is not None:
        kwargs["threads"] = options["threads"]
    # Reading is part of the solve, so the record's time covers it.
    res = solve(path, format=options["format"], time_limit=options["time_limit"], **kwargs)
    return {
        "status": res.status,
        "cost": res.cost,
        "bound": res.lower_bound,
        "time": time.perf_counter() - start,
        "seed": res.seed,
        "threads": res.threads,
        "columns": list(res.columns),
        "best_time": res.best_time,
        "runs": res.runs,
    }


def base_record(path: Path, options: Mapping[str, Any]) -> Record:
    settings = {
        "time_limit": options["time_limit"],
        "threads": options["threads"],
        "seed": options["seed"],
        "format": options["format"],
        **options["settings"],
    }
    return {
        "instance": path.name,
        "path": str(path),
        "status": "error",
        "cost": None,
        "bound": None,
        "time": None,
        "seed": options["seed"],
        "threads": options["threads"],
        "settings": settings,
        "host": socket.gethostname(),
        "error": None,
        "lost": False,
    }


def attempt(path: Path, options: Mapping[str, Any]) -> Record:
    """Returns the record of one instance: its result, or the error that stopped it."""
    record = base_record(path, options)
    start = time.perf_counter()
    try:
        record.update(solve_instance(path, options))
    except Exception as err:  # every failure of one instance belongs in its record
        record["time"] = time.perf_counter() - start
        record["error"] = f"{type(err).__name__}: {err}"
    return record
