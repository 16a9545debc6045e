"""Solving many instances: ``cft batch`` and :func:`solve_batch`.

Every instance is solved by :func:`cft.solve` in a process of its own (locally) or in a
Ray task (on a cluster). The parent writes one solution file per instance and appends
one JSON line per instance to ``results.jsonl`` in the output folder, so a batch that
stops can be run again and skips what is done. A failing or crashing instance gets a
line with its error and the batch goes on. On Ray, an instance whose task was lost with
its worker process or node gets an error line marked ``"lost": true``, and the next run
solves it again.
"""

from __future__ import annotations

import contextlib
import glob
import os
from collections.abc import Iterable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ..solver.settings import Options
from .cluster import connect_ray, run_ray
from .local import run_local
from .results import Progress, ResultsWriter, is_done, read_results
from .task import (
    _NOT_INSTANCES,
    PART_SUFFIX,
    RESULTS_FILE,
    SOLUTION_SUFFIX,
    Record,
    base_record,
    solve_options,
)


@dataclass(frozen=True)
class BatchSummary:
    """What :func:`solve_batch` did: the records of this run and the instances skipped;
    ``held_solved`` and ``held_failed`` count the instances of the results file (one
    line each) that hold a result and an error."""

    solved: int
    failed: int
    skipped: int
    results: Path
    records: list[Record] = field(default_factory=list)
    held_solved: int = 0
    held_failed: int = 0


# Settings that may change between runs of one batch: they shape how fast, not what.
_FREE_SETTINGS = frozenset({"threads"})


def _changed_settings(
    previous: dict[str, Record], names: list[str], options: dict[str, Any]
) -> list[str]:
    """Returns, for the instances `names` that a resume would skip, each setting whose
    recorded value differs from this run's, as "name recorded -> now"."""
    now = base_record(Path(), options)["settings"]
    changed: dict[str, str] = {}
    for name in names:
        held = previous[name].get("settings")
        if not isinstance(held, dict):
            continue
        for key in sorted(set(held) | set(now)):
            if key in _FREE_SETTINGS or key in changed:
                continue
            if held.get(key) != now.get(key):
                changed[key] = f"{key} {_shown(held.get(key))} -> {_shown(now.get(key))}"
    return list(changed.values())


def _shown(value: object) -> str:
    return "default" if value is None else str(value)


def available_cpus() -> int:
    """Returns the number of CPUs this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def collect_instances(items: Iterable[str | Path]) -> list[Path]:
    """Returns the instance files named by folders, glob patterns and file paths.

    A folder gives its regular files (not its subfolders, hidden files or notes such as
    ``.md``/``.csv``), in name order; a pattern gives its matches in name order.
    Raises ValueError for a path that does not exist, a folder or pattern that gives no
    file, or two instances with the same file name (their results would share a name).
    """
    found: list[Path] = []
    for item in items:
        text = str(item)
        path = Path(text)
        if path.is_dir():
            files = [
                p
                for p in sorted(path.iterdir())
                if p.is_file() and not p.name.startswith(".") and p.suffix not in _NOT_INSTANCES
            ]
            if not files:
                msg = f"no instance file in the folder {text}"
                raise ValueError(msg)
            found.extend(files)
        elif path.is_file():
            found.append(path)
        elif glob.has_magic(text):
            # Path.glob takes no absolute pattern; glob.glob takes both kinds.
            matches = [Path(m) for m in sorted(glob.glob(text, recursive=True))]  # noqa: PTH207
            files = [m for m in matches if m.is_file()]
            if not files:
                msg = f"no instance file matches {text}"
                raise ValueError(msg)
            found.extend(files)
        else:
            msg = f"no such file or folder: {text}"
            raise ValueError(msg)
    by_name: dict[str, Path] = {}
    unique: list[Path] = []
    for path in found:
        other = by_name.setdefault(path.name, path)
        if other is path:
            unique.append(path)
        elif other.resolve() != path.resolve():
            msg = f"two instances named {path.name}: {other} and {path}"
            raise ValueError(msg)
    return unique


def check_outputs(paths: list[Path], out_dir: Path) -> None:
    """Raises ValueError when a file the batch writes in `out_dir` (the results file, an
    instance's solution file or its partial one) is one of the instances (through links
    too): writing it would lose the instance."""
    instances: dict[tuple[int, int], Path] = {}
    for path in paths:
        with contextlib.suppress(OSError):
            info = path.stat()
            instances[info.st_dev, info.st_ino] = path
    written = [out_dir / RESULTS_FILE]
    for path in paths:
        written += [out_dir / (path.name + SOLUTION_SUFFIX), out_dir / (path.name + PART_SUFFIX)]
    for output in written:
        try:
            info = output.stat()
        except OSError:
            continue
        instance = instances.get((info.st_dev, info.st_ino))
        if instance is not None:
            msg = f"the batch would write {output}, which is the instance {instance}"
            raise ValueError(msg)


# ---------------------------------------------------------------------------------------


def solve_batch(
    instances: Iterable[str | Path],
    out: str | Path,
    *,
    time_limit: float | None,
    threads: int | None = None,
    jobs: int | None = None,
    ray: str | None = None,
    seed: int = 0,
    format: str | None = None,
    retry_failed: bool = False,
    progress: bool = True,
    **settings: float | int,
) -> BatchSummary:
    """Solves every instance and writes its solution file and JSON line into `out`.

    ``instances`` are files, folders and glob patterns. Each instance gets
    ``time_limit`` seconds, ``threads`` solver threads (as :func:`cft.solve` takes them,
    0 for one per CPU; default locally: the CPUs divided by ``jobs``, or 1) and the same
    ``seed``;
    further keywords are solver settings. Locally, ``jobs`` instances run at once
    (default: the CPUs divided by ``threads``); with ``ray`` (a Ray address, ``local``
    to start one here) each instance is a task on that cluster. Instances with a line
    in ``out/results.jsonl`` are skipped (failed ones too, unless ``retry_failed``);
    ValueError when those lines were solved with other settings (threads aside). The
    file keeps one line per instance, its latest.
    """
    options = Options.of_call(settings, seed=seed, verbose=0, time_limit=time_limit)
    return run_batch(
        instances,
        out,
        options,
        threads=threads,
        jobs=jobs,
        ray=ray,
        format=format,
        retry_failed=retry_failed,
        progress=progress,
    )


def run_batch(
    instances: Iterable[str | Path],
    out: str | Path,
    settings: Options,
    *,
    threads: int | None = None,
    jobs: int | None = None,
    ray: str | None = None,
    format: str | None = None,
    retry_failed: bool = False,
    progress: bool = True,
) -> BatchSummary:
    """Solves as :func:`solve_batch` does, with settings checked already (the command
    line's)."""
    if jobs is not None and jobs < 1:
        msg = f"jobs must be 1 or more, got {jobs}"
        raise ValueError(msg)
    options = solve_options(settings, threads, format)
    paths = collect_instances(instances)
    out_dir = Path(out)
    check_outputs(paths, out_dir)
    writer = ResultsWriter(out_dir)
    previous = read_results(writer.path)
    todo = [p for p in paths if not is_done(previous.get(p.name), out_dir, retry_failed)]
    skipped = len(paths) - len(todo)
    done = [p.name for p in paths if p not in todo]
    changed = _changed_settings(previous, done, options)
    if changed:
        msg = (
            f"{writer.path} holds results of other settings ({', '.join(changed)}); "
            "resume with the same settings, or give another --out folder"
        )
        raise ValueError(msg)
    bar = Progress(len(todo), progress)
    records: list[Record] = []
    connected = False
    ray_module: Any = None
    try:
        if ray is not None:
            ray_module, connected = connect_ray(ray)
            stream = run_ray(todo, options, ray_module)
        else:
            cpus = available_cpus()
            if threads is None:
                # The processes share the CPUs: a multi-threaded solve must not take all.
                options["threads"] = max(1, cpus // jobs) if jobs else 1
            # Solves of one thread per CPU (threads 0) run one at a time unless told.
            workers = jobs or max(1, cpus // (options["threads"] or cpus))
            stream = run_local(todo, options, min(workers, max(1, len(todo))))
        # Closing the stream at once ends the processes or tasks still running.
        with contextlib.closing(stream):
            for record in stream:
                records.append(writer.store(record))
                bar.update(record)
    finally:
        bar.close()
        if connected:
            ray_module.shutdown()
        # One line per instance, its latest, even when the batch was stopped.
        held = writer.compact()
    failed = sum(1 for r in records if r.get("error") is not None)
    held_failed = sum(1 for r in held.values() if r.get("error") is not None)
    return BatchSummary(
        len(records) - failed,
        failed,
        skipped,
        writer.path,
        records,
        len(held) - held_failed,
        held_failed,
    )
