"""A batch's output: the solution files, the JSON lines of results.jsonl, and the progress bar."""

from __future__ import annotations

import json
import math
import sys
from pathlib import Path
from typing import Any

from ..io.atomic import replacing
from ..io.solution_file import format_bound, format_cost, write_solution
from .task import PART_SUFFIX, RESULTS_FILE, SOLUTION_SUFFIX, Record

# ---------------------------------------------------------------------------------------
# The output folder: one JSON line and one solution file per instance.


def read_results(path: Path) -> dict[str, Record]:
    """Returns the records of a results file by instance name, the last one winning.

    A line cut short by a stopped batch is ignored, so its instance is solved again.
    """
    records: dict[str, Record] = {}
    if not path.is_file():
        return records
    with path.open(encoding="utf-8") as f:
        for line in f:
            try:
                record = json.loads(line)
            except json.JSONDecodeError:
                continue
            if isinstance(record, dict) and isinstance(record.get("instance"), str):
                records[record["instance"]] = record
    return records


def is_done(record: Record | None, out: Path, retry_failed: bool) -> bool:
    if record is None or record.get("lost"):
        return False
    if record.get("error") is not None:
        return not retry_failed
    # A search stopped before any cover has no solution file to look for.
    solution = record.get("solution")
    return solution is None or (out / str(solution)).is_file()


class ResultsWriter:
    """Writes solution files and appends JSON lines to the results file."""

    def __init__(self, out: Path) -> None:
        try:
            out.mkdir(parents=True, exist_ok=True)
        except OSError as err:
            msg = f"cannot make the output folder {out}: {err.strerror}"
            raise type(err)(msg) from None
        self.out = out
        self.path = out / RESULTS_FILE
        # A line cut short by a stopped batch is dropped, so the file stays JSON lines.
        if self.path.is_file():
            data = self.path.read_bytes()
            if data and not data.endswith(b"\n"):
                with self.path.open("r+b") as f:
                    f.truncate(data.rfind(b"\n") + 1)

    def compact(self) -> dict[str, Record]:
        """Keeps one line per instance in the results file, its latest (in the order the
        instances first appear), and returns the records by instance."""
        held = read_results(self.path)
        if not self.path.is_file():
            return held
        lines = self.path.read_text(encoding="utf-8").splitlines()
        if len(lines) == len(held):
            return held
        text = "".join(json.dumps(r, allow_nan=False) + "\n" for r in held.values())
        with replacing(self.path) as tmp:
            tmp.write_text(text, encoding="utf-8")
        return held

    def store(self, record: Record) -> Record:
        """Writes the solution file (if any) and then the record's line; returns the line."""
        columns = record.pop("columns", None)
        cost = record.get("cost")
        finite = isinstance(cost, (int, float)) and math.isfinite(cost)
        if record.get("error") is None and columns is not None and finite:
            name = record["instance"] + SOLUTION_SUFFIX
            partial = self.out / (record["instance"] + PART_SUFFIX)
            write_solution(partial, float(record["cost"]), columns)
            partial.replace(self.out / name)
            record["solution"] = name
        # Strict JSON has no infinities: a missing bound or cost is written as null.
        for key, value in record.items():
            if isinstance(value, float) and not math.isfinite(value):
                record[key] = None
        line = json.dumps(record, default=str, allow_nan=False)
        with self.path.open("a", encoding="utf-8") as f:
            f.write(line + "\n")
        return record


# ---------------------------------------------------------------------------------------
# Progress: a tqdm bar when tqdm is installed and stderr is a terminal, else one line per
# instance on stderr (a log file or a pipe gets whole lines, not a redrawn bar).


def _describe(record: Record) -> str:
    if record.get("lost"):
        return f"{record['instance']}: LOST: {record['error']}; the next run solves it again"
    if record.get("error") is not None:
        return f"{record['instance']}: FAILED: {record['error']}"
    # Strict JSON holds no infinity: no cover or no bound is null there.
    cost = "none" if record["cost"] is None else format_cost(record["cost"])
    ceiling = None if record["cost"] is None else cost
    bound = "none" if record["bound"] is None else format_bound(record["bound"], ceiling)
    return (
        f"{record['instance']}: cost {cost}, bound {bound}, "
        f"{record['status']}, {record['time']:.2f}s"
    )


class Progress:
    """Shows how far a batch is."""

    def __init__(self, total: int, enabled: bool) -> None:
        self.total, self.done, self.enabled = total, 0, enabled
        self.bar: Any = None
        if enabled and total > 0 and sys.stderr.isatty():
            try:
                from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
            except ImportError:
                pass
            else:
                self.bar = tqdm(total=total, unit="inst", file=sys.stderr)

    def update(self, record: Record) -> None:
        self.done += 1
        if not self.enabled:
            return
        text = _describe(record)
        if self.bar is not None:
            if record.get("error") is not None:
                self.bar.write(text, file=sys.stderr)
            self.bar.set_postfix_str(record["instance"])
            self.bar.update(1)
        else:
            print(f"[{self.done}/{self.total}] {text}", file=sys.stderr, flush=True)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
