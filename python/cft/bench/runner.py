"""Running a benchmark: one child process per run, one after another, resumed from the runs
on record.
"""

from __future__ import annotations

import contextlib
import importlib
import importlib.util
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from pathlib import Path
from typing import Any

from ..engine import AnyInstance
from ..io.check import cover_error
from ..solver.inputs import read
from ..solver.settings import SettingError, check
from .common import (
    BKS_NAME,
    DEFAULT_BKS,
    LABELS,
    RESULTS,
    SOLVERS,
    TABLE,
    BenchError,
    RecordKey,
    Report,
    family,
    instance_name,
    read_bks,
    record_key,
    record_path,
    run_settings,
)
from .peers import missing
from .report import write_report


def _run_child(
    request: dict[str, Any], log_path: Path, kill_at: float
) -> tuple[dict[str, Any] | None, float, str]:
    """Runs one child; returns its result (None when it failed), the wall time and a note."""
    code = (
        "import sys; from cft.bench.child import worker_main; sys.exit(worker_main(sys.argv[1:]))"
    )
    with tempfile.TemporaryDirectory(prefix="cft-bench-") as tmp, log_path.open("w") as log:
        result_path = Path(tmp) / "result.json"
        start = time.perf_counter()
        child = subprocess.Popen(
            [sys.executable, "-c", code, json.dumps(request), str(result_path)],
            stdout=log,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            start_new_session=True,  # its own process group, CBC included, to kill at once
        )
        try:
            child.wait(timeout=kill_at)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return None, time.perf_counter() - start, f"killed after {kill_at:.0f} s"
        except BaseException:  # Ctrl-C: the run is lost, not left running
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            raise
        elapsed = time.perf_counter() - start
        if child.returncode != 0 or not result_path.is_file():
            log.flush()
            tail = log_path.read_text().strip().splitlines()[-1:] or [""]
            return None, elapsed, f"exit status {child.returncode}: {tail[0][:200]}"
        result: dict[str, Any] = json.loads(result_path.read_text())
        return result, elapsed, ""


@contextlib.contextmanager
def _terminate_as_interrupt() -> Iterator[None]:
    """Turns SIGTERM into KeyboardInterrupt, so that a terminated benchmark kills its run."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def interrupt(signum: int, frame: object) -> None:
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def _progress(total: int, enabled: bool) -> Any:
    # A bar is drawn on a terminal only: a log file or a pipe would get every redraw.
    if enabled and sys.stderr.isatty() and importlib.util.find_spec("tqdm") is not None:
        tqdm: Any = importlib.import_module("tqdm")
        return tqdm.tqdm(total=total, unit="run", dynamic_ncols=True)
    return None


def run(
    instances: Iterable[str | Path],
    time_limit: float,
    *,
    solvers: Sequence[str] = SOLVERS,
    threads: int = 1,
    seed: int = 0,
    prove: bool = True,
    repeat: int = 1,
    out: str | Path = "cft-bench",
    bks: str | Path | None = None,
    kill_after: float | None = None,
    progress: bool = True,
    say: Callable[[str], None] = print,
) -> Report:
    """Runs every solver on every instance under `time_limit` seconds and writes the report.

    This solver's runs take ``seed``, and its ``cft`` row (both searches) ``prove``, as
    :func:`cft.solve` takes them; the rows of one search alone run without the proof, so
    that the worth of each search shows. Runs already in ``out/results.jsonl`` with the
    same instance, solver, repeat, time limit, threads, seed and proof are not run again.
    ``bks`` is a CSV of best known values (default: see :func:`default_bks`). A run still
    going `kill_after` seconds past its budget (default 30 + twice the budget) is killed
    and reported without a value.
    Solvers that are not installed are skipped with one line through `say`.
    """
    paths = list({Path(p).resolve(): Path(p) for p in instances}.values())
    unknown = [s for s in solvers if s not in SOLVERS]
    if unknown:
        msg = f"unknown solver {unknown[0]!r}; choose from {', '.join(SOLVERS)}"
        raise BenchError(msg)
    if not paths:
        msg = "no instance given"
        raise BenchError(msg)
    absent = [p for p in paths if not p.is_file()]
    if absent:
        if absent[0].is_dir():
            msg = f"{absent[0]} is a folder, not an instance file"
        else:
            msg = f"no such file: {absent[0]}"
        raise BenchError(msg)
    _check_request(solvers, time_limit, threads, repeat, seed, prove)
    bks_path = Path(bks) if bks is not None else default_bks(paths)
    if bks_path is not None and not bks_path.is_file():
        msg = f"no such file: {bks_path}"
        raise BenchError(msg)
    bks_values = read_bks(bks_path)  # a malformed file is refused before any run
    kill_at = time_limit + (30.0 + 2.0 * time_limit if kill_after is None else kill_after)

    skipped: dict[str, str] = {}
    for solver in dict.fromkeys(solvers):
        reason = missing(solver)
        if reason is not None:
            skipped[solver] = reason
            say(reason)
    active = [s for s in dict.fromkeys(solvers) if s not in skipped]

    out_dir = Path(out)
    (out_dir / "logs").mkdir(parents=True, exist_ok=True)
    results = out_dir / RESULTS
    done: dict[RecordKey, dict[str, Any]] = {}
    if results.is_file():
        for line in results.read_text().splitlines():
            if line.strip():
                rec = json.loads(line)
                # Records written with absolute paths get the names of today's records.
                for name in ("instance", "path"):
                    if Path(rec[name]).is_absolute():
                        rec[name] = record_path(rec[name])
                done[record_key(rec)] = rec

    plan = [
        (p, s, k) for p in paths for s in active for k in range(repeat)
    ]  # one instance at a time, so its file is read once for the checks
    bar = _progress(len(plan), progress)
    new_runs = 0
    records: list[dict[str, Any]] = []
    inst_cache: tuple[str, AnyInstance | None] | None = None
    unreadable: dict[str, str] = {}
    try:
        with _terminate_as_interrupt():
            for path, solver, k in plan:
                named = record_path(path)
                taken = run_settings(solver, seed, prove)
                key = (named, solver, k, float(time_limit), threads, taken["seed"], taken["prove"])
                if bar is not None:
                    bar.set_description(f"{instance_name(path)} {LABELS[solver]}")
                if key in done:
                    records.append(done[key])
                    if bar is not None:
                        bar.update(1)
                    continue
                if inst_cache is None or inst_cache[0] != named:
                    inst_cache = (named, _read_or_say(path, unreadable, say))
                if inst_cache[1] is None:
                    # Recorded for the table, not in the results: a mended file runs.
                    note = f"cannot read the instance: {unreadable[named]}"
                    head = (path, named, solver, k, time_limit, threads, taken)
                    records.append(_failed(*head, "error", note, None))
                    if bar is not None:
                        bar.update(1)
                    continue
                rec = _one_run(path, named, solver, k, time_limit, threads, taken, kill_at, out_dir)
                _check(rec, inst_cache[1], say)
                with results.open("a") as f:
                    f.write(json.dumps(rec, allow_nan=False) + "\n")
                records.append(rec)
                new_runs += 1
                if bar is not None:
                    bar.update(1)
                else:
                    say(_run_line(rec))
    finally:
        if bar is not None:
            bar.close()

    files = write_report(records, out_dir, bks_values, active, time_limit, threads, say)
    wrong = sum(r["status"] == "wrong" for r in records)
    if wrong:
        say(f"FAILED: {wrong} run(s) returned a wrong cover; see {out_dir / TABLE}")
    if unreadable:
        say(f"FAILED: {len(unreadable)} instance(s) could not be read; see {out_dir / TABLE}")
    return Report(records, new_runs, wrong, skipped, files, unreadable)


def _check_request(
    solvers: Sequence[str], time_limit: float, threads: int, repeat: int, seed: int, prove: bool
) -> None:
    """Refuses a request that cannot run, naming the first value that is wrong."""
    if not solvers:
        msg = f"no solver given; choose from {', '.join(SOLVERS)}"
        raise BenchError(msg)
    if not math.isfinite(time_limit) or time_limit <= 0:
        msg = f"time_limit must be a positive number of seconds, got {time_limit!r}"
        raise BenchError(msg)
    for name, value in (("threads", threads), ("repeat", repeat)):
        if value < 1:
            msg = f"{name} must be at least 1, got {value!r}"
            raise BenchError(msg)
    for name, given in (("threads", threads), ("seed", seed), ("prove", prove)):
        try:
            check(name, given)
        except SettingError as err:
            raise BenchError(str(err)) from None


def _read_or_say(
    path: Path, unreadable: dict[str, str], say: Callable[[str], None]
) -> AnyInstance | None:
    """Reads an instance for the checks of its runs; one that cannot be read is noted in
    `unreadable` (by its record name), said, and gives None: its runs fail, the rest go on."""
    try:
        return read(path)
    except (OSError, ValueError) as err:
        why = str(err) or type(err).__name__
        unreadable[record_path(path)] = why
        say(f"FAILED: {record_path(path)}: {why}")
        return None


def default_bks(paths: Sequence[Path]) -> Path | None:
    """Returns the best-known-values file found without ``--bks``: ``bks.csv`` in the
    folder of an instance or the folder above it (as the shared data keep theirs), else
    ``../shared/data/bks.csv`` from the working folder, else None."""
    for path in paths:
        folder = path.resolve().parent
        for candidate in (folder / BKS_NAME, folder.parent / BKS_NAME):
            if candidate.is_file():
                return candidate
    return DEFAULT_BKS if DEFAULT_BKS.is_file() else None


def _one_run(
    path: Path,
    named: str,
    solver: str,
    k: int,
    time_limit: float,
    threads: int,
    taken: dict[str, Any],
    kill_at: float,
    out_dir: Path,
) -> dict[str, Any]:
    request = {
        "solver": solver,
        "path": str(path.resolve()),
        "time_limit": time_limit,
        "threads": threads,
        **taken,
    }
    log_path = out_dir / "logs" / f"{instance_name(path)}.{solver}.{k}.log"
    result, elapsed, note = _run_child(request, log_path, kill_at)
    if result is None:
        status = "killed" if note.startswith("killed") else "error"
        return _failed(path, named, solver, k, time_limit, threads, taken, status, note, elapsed)
    rec = _record_head(path, named, solver, k, time_limit, threads, taken)
    rec.update(result)
    rec["overshoot"] = rec["wall"] - time_limit
    # Every solver here names a proven optimum "optimal" (CBC in its solution file's first
    # line); a proof ends the run, so it came at the end of the run.
    rec["proved"] = rec["value"] is not None and str(
        rec.get("solver_status", "")
    ).lower().startswith("optimal")
    rec["time_to_proof"] = rec["wall"] if rec["proved"] else None
    rec["status"] = "no solution" if rec["value"] is None else "unchecked"
    rec["message"] = ""
    return rec


def _record_head(
    path: Path,
    named: str,
    solver: str,
    k: int,
    time_limit: float,
    threads: int,
    taken: dict[str, Any],
) -> dict[str, Any]:
    return {
        "instance": named if path.is_absolute() else str(path),
        "path": named,
        "name": instance_name(path),
        "family": family(instance_name(path)),
        "solver": solver,
        "repeat": k,
        "time_limit": float(time_limit),
        "threads_requested": threads,
        "seed": taken["seed"],
        "prove": taken["prove"],
        "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }


def _failed(
    path: Path,
    named: str,
    solver: str,
    k: int,
    time_limit: float,
    threads: int,
    taken: dict[str, Any],
    status: str,
    note: str,
    elapsed: float | None,
) -> dict[str, Any]:
    """The record of a run that gave no result: `status` is killed or error; `elapsed`
    is None for a run that never started."""
    rec = _record_head(path, named, solver, k, time_limit, threads, taken)
    rec.update(
        status=status,
        value=None,
        bound=None,
        time_to_value=None,
        ttv_source=None,
        wall=elapsed,
        overshoot=None if elapsed is None else elapsed - time_limit,
        rss_mb=None,
        threads=None,
        proved=False,
        time_to_proof=None,
        columns=None,
        trace=[],
        message=note,
    )
    return rec


def _check(rec: dict[str, Any], inst: AnyInstance, say: Callable[[str], None]) -> None:
    """Checks the run's cover; a wrong one drops its value and is said loudly."""
    if rec["status"] != "unchecked":
        return
    error = cover_error(inst, rec["columns"], rec["value"])
    if error is None:
        rec["status"] = "ok"
        return
    rec["status"] = "wrong"
    rec["message"] = f"stated value {rec['value']:g}: {error}"
    rec["value"] = None
    say(f"WRONG: {LABELS[rec['solver']]} on {rec['instance']}: {rec['message']}")


def _run_line(rec: dict[str, Any]) -> str:
    value = "-" if rec["value"] is None else f"{rec['value']:g}"
    return (
        f"{rec['name']} {LABELS[rec['solver']]}: {value} ({rec['status']}), "
        f"wall {rec['wall']:.2f} s"
    )
