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
import enum
import glob
import inspect
import json
import math
import multiprocessing
import os
import signal
import socket
import sys
import tempfile
import time
from collections.abc import Callable, Generator, Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from multiprocessing.connection import Connection, wait
from pathlib import Path
from typing import Any

from .solution_file import write_solution

RESULTS_FILE = "results.jsonl"
# A solver process stopped by Ctrl-C ends with the shell's status for SIGINT.
INTERRUPTED_EXIT = 130
SOLUTION_SUFFIX = ".sol"

# Files in an instance folder that are never instances (notes, tables, our own output).
_NOT_INSTANCES = frozenset({".md", ".csv", ".json", ".jsonl", ".sol"})

Record = dict[str, Any]


@dataclass(frozen=True)
class BatchSummary:
    """What :func:`solve_batch` did: the records of this run and the instances skipped."""

    solved: int
    failed: int
    skipped: int
    results: Path
    records: list[Record] = field(default_factory=list)


def available_cpus() -> int:
    """Returns the number of CPUs this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def collect_instances(items: Iterable[str | Path]) -> list[Path]:
    """Returns the instance files named by folders, glob patterns and file paths.

    A folder gives its regular files (not its subfolders, hidden files or notes such as
    ``.md``/``.csv``), in name order; a pattern gives its matches in name order.
    Raises ValueError for a path that does not exist, a pattern that matches no file,
    or two instances with the same file name (their results would share a name).
    """
    found: list[Path] = []
    for item in items:
        text = str(item)
        path = Path(text)
        if path.is_dir():
            found.extend(
                p
                for p in sorted(path.iterdir())
                if p.is_file() and not p.name.startswith(".") and p.suffix not in _NOT_INSTANCES
            )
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


def solve_accepts(name: str) -> bool:
    """Tells whether :func:`cft.solve` takes the keyword `name` by itself (e.g. threads)."""
    from .api import solve

    return name in inspect.signature(solve).parameters


def status_text(status: object) -> str:
    """Returns a result status as a plain lower-case string."""
    if isinstance(status, enum.Enum):
        value = status.value
        return value if isinstance(value, str) else status.name.lower().replace("_", " ")
    return str(status)


def result_status(res: Any, time_limit: float | None) -> str:
    """Returns the result's own status, or one told from what older results hold."""
    status = getattr(res, "status", None)
    if status is not None:
        return status_text(status)
    if getattr(res, "interrupted", False):
        return "interrupted"
    # A single run either ends by its own rules or is cut by the clock.
    if time_limit is not None and res.time >= time_limit:
        return "time limit"
    return "search finished"


def solve_instance(path: Path, options: Mapping[str, Any]) -> Record:
    """Solves one instance file and returns its record, the chosen columns included."""
    from .api import solve

    start = time.perf_counter()
    kwargs: dict[str, Any] = dict(options["settings"])
    kwargs["seed"] = options["seed"]
    threads = options["threads"]
    if threads is not None and solve_accepts("threads"):
        kwargs["threads"] = threads
    # Reading is part of the solve, so the record's time covers it.
    res = solve(path, format=options["format"], time_limit=options["time_limit"], **kwargs)
    record: Record = {
        "status": result_status(res, options["time_limit"]),
        "cost": res.cost,
        "bound": getattr(res, "bound", res.lower_bound),
        "time": time.perf_counter() - start,
        "seed": getattr(res, "seed", options["seed"]),
        "threads": getattr(res, "threads", 1),
        "columns": list(res.columns),
    }
    for extra in ("best_time", "runs"):
        if hasattr(res, extra):
            record[extra] = getattr(res, extra)
    return record


def _base_record(path: Path, options: Mapping[str, Any]) -> Record:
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
    record = _base_record(path, options)
    start = time.perf_counter()
    try:
        record.update(solve_instance(path, options))
    except Exception as err:  # every failure of one instance belongs in its record
        record["time"] = time.perf_counter() - start
        record["error"] = f"{type(err).__name__}: {err}"
    return record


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


def _is_done(record: Record | None, out: Path, retry_failed: bool) -> bool:
    if record is None or record.get("lost"):
        return False
    if record.get("error") is not None:
        return not retry_failed
    # A search stopped before any cover has no solution file to look for.
    return "solution" not in record or (out / str(record["solution"])).is_file()


class ResultsWriter:
    """Writes solution files and appends JSON lines to the results file."""

    def __init__(self, out: Path) -> None:
        out.mkdir(parents=True, exist_ok=True)
        self.out = out
        self.path = out / RESULTS_FILE
        # A line cut short by a stopped batch is dropped, so the file stays JSON lines.
        if self.path.is_file():
            data = self.path.read_bytes()
            if data and not data.endswith(b"\n"):
                with self.path.open("r+b") as f:
                    f.truncate(data.rfind(b"\n") + 1)

    def store(self, record: Record) -> Record:
        """Writes the solution file (if any) and then the record's line; returns the line."""
        columns = record.pop("columns", None)
        cost = record.get("cost")
        finite = isinstance(cost, (int, float)) and math.isfinite(cost)
        if record.get("error") is None and columns is not None and finite:
            name = record["instance"] + SOLUTION_SUFFIX
            partial = self.out / (name + ".part")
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
# Progress: a tqdm bar when tqdm is installed, else one line per instance on stderr.


def _describe(record: Record) -> str:
    if record.get("lost"):
        return f"{record['instance']}: LOST: {record['error']}; the next run solves it again"
    if record.get("error") is not None:
        return f"{record['instance']}: FAILED: {record['error']}"
    return (
        f"{record['instance']}: cost {record['cost']:g}, bound {record['bound']:.2f}, "
        f"{record['status']}, {record['time']:.2f}s"
    )


class Progress:
    """Shows how far a batch is."""

    def __init__(self, total: int, enabled: bool) -> None:
        self.total, self.done, self.enabled = total, 0, enabled
        self.bar: Any = None
        if enabled and total > 0:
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


# ---------------------------------------------------------------------------------------
# Local runner: a process per instance, at most `jobs` at once. A process of its own
# means a crash (a signal, the memory killer) is told apart and charged to its instance.


def _child(conn: Connection, path: Path, options: Mapping[str, Any]) -> None:
    try:
        conn.send(attempt(path, options))
    except KeyboardInterrupt:
        # Ctrl-C: the parent stops the batch and records nothing for this instance.
        sys.exit(INTERRUPTED_EXIT)
    finally:
        conn.close()


def _context() -> Any:
    methods = multiprocessing.get_all_start_methods()
    if "forkserver" in methods:
        ctx = multiprocessing.get_context("forkserver")
        ctx.set_forkserver_preload([__name__])
        return ctx
    return multiprocessing.get_context("spawn")


def _crash_message(exitcode: int | None) -> str:
    if exitcode == INTERRUPTED_EXIT:
        return "the solver process was stopped by Ctrl-C (SIGINT)"
    if exitcode is not None and exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = f"signal {-exitcode}"
        return f"the solver process was killed by {name}"
    return f"the solver process ended with exit code {exitcode} and no result"


def run_local(
    paths: Sequence[Path],
    options: Mapping[str, Any],
    jobs: int,
    child: Callable[[Connection, Path, Mapping[str, Any]], None] = _child,
) -> Generator[Record, None, None]:
    """Yields the record of each instance as its process ends, `jobs` processes at once.

    ``child`` runs in each process and sends the record through the connection.
    """
    ctx = _context()
    pending = list(reversed(paths))
    running: dict[Connection, tuple[Any, Path]] = {}
    try:
        while pending or running:
            while pending and len(running) < jobs:
                path = pending.pop()
                receiver, sender = ctx.Pipe(duplex=False)
                proc = ctx.Process(target=child, args=(sender, path, options), daemon=True)
                proc.start()
                sender.close()
                running[receiver] = (proc, path)
            for conn in wait(list(running)):
                assert isinstance(conn, Connection)
                proc, path = running.pop(conn)
                try:
                    record: Record = conn.recv()
                except EOFError:
                    proc.join()
                    record = _base_record(path, options)
                    record["error"] = _crash_message(proc.exitcode)
                conn.close()
                proc.join()
                yield record
    finally:
        for conn, (proc, _) in running.items():
            proc.terminate()
            proc.join()
            conn.close()


# ---------------------------------------------------------------------------------------
# Ray runner: one task per instance on an existing cluster. The driver ships each file's
# bytes, so the nodes need no shared file system.


def _ray_attempt(name: str, data: bytes, path: str, options: Mapping[str, Any]) -> Record:
    with tempfile.TemporaryDirectory(prefix="cft-batch-") as tmp:
        local = Path(tmp) / name
        local.write_bytes(data)
        record = attempt(local, options)
    record["path"] = path
    return record


def _first_line(err: Exception) -> str:
    lines = str(err).strip().splitlines()
    return lines[0] if lines else type(err).__name__


def connect_ray(address: str) -> tuple[Any, bool]:
    """Returns the ray module, connected to `address`, and whether this call connected it.

    ``local`` starts a Ray instance on this machine; ``auto`` finds a running one. A
    process already connected keeps its connection.
    """
    try:
        import ray
    except ImportError:
        msg = "--ray needs Ray: pip install 'cft[ray]'"
        raise RuntimeError(msg) from None
    if ray.is_initialized():
        return ray, False
    import logging

    kwargs: dict[str, Any] = {"logging_level": logging.WARNING, "log_to_driver": False}
    if address == "local":
        kwargs["include_dashboard"] = False
    ray.init(address=address, **kwargs)
    return ray, True


def node_cpus(ray: Any) -> list[tuple[str, int]]:
    """Returns (node id, CPUs) of every live node of the cluster that has CPUs."""
    nodes = []
    for node in ray.nodes():
        cpus = int(node.get("Resources", {}).get("CPU", 0))
        if node.get("Alive") and cpus > 0:
            nodes.append((node["NodeID"], cpus))
    return nodes


def run_ray(
    paths: Sequence[Path], options: dict[str, Any], ray: Any
) -> Generator[Record, None, None]:
    """Yields the record of each instance as its Ray task ends."""
    nodes = node_cpus(ray)
    if not nodes:
        msg = "the Ray cluster has no node with CPUs"
        raise RuntimeError(msg)
    if options["threads"] is None:
        # A multi-threaded solve fills the smallest node, so that every node can take a
        # task; a single-threaded one takes a CPU.
        threads = min(cpus for _, cpus in nodes) if solve_accepts("threads") else 1
        options = {**options, "threads": threads}
    threads = options["threads"]
    slots = max(1, sum(cpus for _, cpus in nodes) // threads)
    task = ray.remote(num_cpus=threads, max_retries=0)(_ray_attempt)
    pending = list(reversed(paths))
    running: dict[Any, Path] = {}
    try:
        while pending or running:
            # Two tasks per slot keep the cluster busy without reading every file at once.
            while pending and len(running) < 2 * slots:
                path = pending.pop()
                try:
                    data = path.read_bytes()
                except OSError as err:
                    record = _base_record(path, options)
                    record["error"] = f"{type(err).__name__}: {err}"
                    yield record
                    continue
                running[task.remote(path.name, data, str(path), options)] = path
            if not running:
                continue
            ready, _ = ray.wait(list(running), num_returns=1)
            for ref in ready:
                path = running.pop(ref)
                try:
                    record = ray.get(ref)
                except ray.exceptions.RayTaskError as err:  # the task's own code raised
                    record = _base_record(path, options)
                    record["error"] = f"Ray task failed: {type(err).__name__}: {err}"
                except ray.exceptions.RayError as err:  # its worker process or node died
                    record = _base_record(path, options)
                    record["error"] = f"Ray task lost: {type(err).__name__}: {_first_line(err)}"
                    record["lost"] = True
                except Exception as err:  # anything else that kept the record from here
                    record = _base_record(path, options)
                    record["error"] = f"Ray task failed: {type(err).__name__}: {err}"
                yield record
    finally:
        for ref in running:
            ray.cancel(ref, force=True)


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
    ``time_limit`` seconds, ``threads`` solver threads (where :func:`cft.solve` takes
    them; default locally: the CPUs divided by ``jobs``, or 1) and the same ``seed``;
    further keywords are solver settings. Locally, ``jobs`` instances run at once
    (default: the CPUs divided by ``threads``); with ``ray`` (a Ray address, ``local``
    to start one here) each instance is a task on that cluster. Instances with a line
    in ``out/results.jsonl`` are skipped (failed ones too, unless ``retry_failed``).
    """
    if jobs is not None and jobs < 1:
        msg = f"jobs must be 1 or more, got {jobs}"
        raise ValueError(msg)
    options = solve_options(time_limit, threads, seed, format, settings)
    paths = collect_instances(instances)
    out_dir = Path(out)
    writer = ResultsWriter(out_dir)
    previous = read_results(writer.path)
    todo = [p for p in paths if not _is_done(previous.get(p.name), out_dir, retry_failed)]
    skipped = len(paths) - len(todo)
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
            workers = jobs or max(1, cpus // options["threads"])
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
    failed = sum(1 for r in records if r.get("error") is not None)
    return BatchSummary(len(records) - failed, failed, skipped, writer.path, records)
