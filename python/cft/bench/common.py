"""What the benchmark's parts share: its solvers, file names, errors and the naming of its
records.
"""

from __future__ import annotations

import csv
import math
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

SOLVERS = ("cft", "cft-lagrangian", "cft-local", "highs", "scip", "cbc")
LABELS = {
    "cft": "cft",
    "cft-lagrangian": "cft-lagrangian",
    "cft-local": "cft-local",
    "highs": "HiGHS",
    "scip": "SCIP",
    "cbc": "CBC",
}
# This solver's rows, one per search mode (the ``search`` keyword of cft.solve).
CFT_SEARCH = {"cft": "both", "cft-lagrangian": "lagrangian", "cft-local": "local"}
RESULTS = "results.jsonl"
TABLE = "table.md"
PROFILE_PNG = "profile.png"
GAPS_PNG = "gaps.png"
# Best known values: a file of this name beside the instances, or the shared benchmark
# folder's beside the project.
BKS_NAME = "bks.csv"
DEFAULT_BKS = Path("../shared/data") / BKS_NAME
# Times below this count as this in geometric means and ratios (a clock tick, not zero).
MIN_TIME = 0.01


class BenchError(Exception):
    """A bad benchmark request (unknown solver, missing instance)."""


@dataclass(frozen=True)
class Report:
    """What :func:`run` did: every record of the current settings and the files written."""

    records: list[dict[str, Any]]
    new_runs: int
    wrong: int
    skipped_solvers: dict[str, str]
    files: list[Path] = field(default_factory=list)
    # The instances that could not be read, by record name: why.
    unreadable: dict[str, str] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        """True when every instance was read and no solver returned a wrong cover."""
        return self.wrong == 0 and not self.unreadable


RecordKey = tuple[str, str, int, float, int, int | None, bool | None]


def run_settings(solver: str, seed: int, prove: bool) -> dict[str, Any]:
    """The seed and the proof setting that a run of `solver` takes: this solver's runs take
    the seed, and its row that runs both searches the proof; None where a solver takes
    none (the MIP solvers run with their own defaults)."""
    search = CFT_SEARCH.get(solver)
    return {
        "seed": None if search is None else seed,
        "prove": prove if search == "both" else None,
    }


def record_key(rec: dict[str, Any]) -> RecordKey:
    """What makes two records runs of one kind: a resumed benchmark runs a kind once.
    Records written before runs held their seed and proof setting ran the defaults."""
    taken = run_settings(rec["solver"], 0, True)
    return (
        rec["path"],
        rec["solver"],
        int(rec["repeat"]),
        float(rec["time_limit"]),
        int(rec["threads_requested"]),
        rec.get("seed", taken["seed"]),
        rec.get("prove", taken["prove"]),
    )


def family(name: str) -> str:
    """The instance class of a file stem: scp41 -> scp4, scpnre1 -> scpnre, rail507 -> rail."""
    if m := re.fullmatch(r"(scp\d)\d+", name):
        return m.group(1)
    return name.rstrip("0123456789") or name


def instance_name(path: Path) -> str:
    name = path.name.removesuffix(".gz")
    return name.rsplit(".", 1)[0] if "." in name else name


def record_path(path: str | Path) -> str:
    """Returns how records name an instance file: its path relative to the working folder
    (the project, where benchmarks run), normalised (``..`` and ``.`` folded) but with links
    kept as given, so that a linked data folder keeps its name and no record holds a
    machine's absolute paths.
    """
    return os.path.relpath(path)


def read_bks(path: Path | None) -> dict[str, float]:
    """Best known values by :func:`record_path`, from a CSV with `file` and `best_known`
    columns; an empty value is unknown. Raises BenchError naming the line of a malformed
    file (no such columns, a value that is not a number, a file named twice)."""
    if path is None or not path.is_file():
        return {}
    out: dict[str, float] = {}
    try:
        with path.open(newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            absent = [c for c in ("file", "best_known") if c not in (reader.fieldnames or [])]
            if absent:
                msg = f"{path}: line 1 names no {' and no '.join(map(repr, absent))} column"
                raise BenchError(msg)
            for row in reader:
                line = reader.line_num
                name, text = (row.get("file") or "").strip(), (row.get("best_known") or "")
                if not name:
                    msg = f"{path}:{line}: no file named"
                    raise BenchError(msg)
                if not text.strip():
                    continue
                try:
                    value = float(text)
                except ValueError:
                    value = math.nan
                if not math.isfinite(value):
                    msg = f"{path}:{line}: the best known value {text!r} is not a finite number"
                    raise BenchError(msg)
                key = record_path(path.parent / name)
                if key in out:
                    msg = f"{path}:{line}: {name} is named twice"
                    raise BenchError(msg)
                out[key] = value
    except UnicodeDecodeError:
        msg = f"{path}: not a CSV text file"
        raise BenchError(msg) from None
    except csv.Error as err:
        msg = f"{path}: {err}"
        raise BenchError(msg) from None
    return out
