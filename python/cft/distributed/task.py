"""One instance of a batch: its options, its solve and the record it leaves, whether it ran
in a local process or a Ray task.
"""

from __future__ import annotations

import socket
import time
from collections.abc import Mapping
from pathlib import Path
from typing import Any

from ..solver.settings import Options, check

RESULTS_FILE = "results.jsonl"
# A solver process stopped by Ctrl-C ends with the shell's status for SIGINT.
INTERRUPTED_EXIT = 130
SOLUTION_SUFFIX = ".sol"
# A solution file being written, renamed to its name once whole.
PART_SUFFIX = ".sol.part"

# Files in an instance folder that are never instances (notes, tables, our own output).
_NOT_INSTANCES = frozenset({".md", ".csv", ".json", ".jsonl", ".sol"})

Record = dict[str, Any]


def solve_options(options: Options, threads: int | None, fmt: str | None) -> dict[str, Any]:
    """Returns what every instance of a batch is solved with: the settings, checked
    already, the solver threads of each instance (checked here as a solve's; 0: one per
    CPU; None: chosen by the runner) and the format."""
    if threads is not None:
        threads = int(check("threads", threads))
    return {"solve": options, "threads": threads, "format": fmt}


def instance_options(options: Mapping[str, Any]) -> Options:
    """Returns the settings of one instance's solve: the batch's, with its threads."""
    solve: Options = options["solve"]
    if options["threads"] is None:
        return solve
    return solve.replaced(threads=options["threads"])


def solve_instance(path: Path, options: Mapping[str, Any]) -> Record:
    """Solves one instance file and returns its record, the chosen columns included."""
    from ..solver.api import solve_with

    start = time.perf_counter()
    # Reading is part of the solve, so the record's time covers it.
    res = solve_with(path, instance_options(options), format=options["format"])
    return {
        "status": res.status,
        "cost": res.cost,
        "bound": res.lower_bound,
        "gap": res.gap,
        "proved_by": res.proved_by or None,
        "time": time.perf_counter() - start,
        "seed": res.seed,
        "threads": res.threads,
        "columns": list(res.columns),
        "best_time": res.best_time,
        "runs": res.runs,
    }


# The keys of every line of a results file, solved or failed, in the README's order.
RECORD_KEYS = (
    "instance",
    "path",
    "status",
    "cost",
    "bound",
    "gap",
    "proved_by",
    "time",
    "best_time",
    "runs",
    "seed",
    "threads",
    "settings",
    "host",
    "error",
    "lost",
    "solution",
)


def base_record(path: Path, options: Mapping[str, Any]) -> Record:
    """Returns the line of an instance that has no result yet: every key, the values of a
    failure (status "error", no cost, no solution file)."""
    solve: Options = options["solve"]
    # The settings as a solve's JSON lists them, with the batch's threads and format.
    settings = {**solve.shown(), "threads": options["threads"], "format": options["format"]}
    return {
        "instance": path.name,
        "path": str(path),
        "status": "error",
        "cost": None,
        "bound": None,
        "gap": None,
        "proved_by": None,
        "time": None,
        "best_time": None,
        "runs": None,
        "seed": solve["seed"],
        "threads": options["threads"],
        "settings": settings,
        "host": socket.gethostname(),
        "error": None,
        "lost": False,
        "solution": None,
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
