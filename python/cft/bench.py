"""``cft bench``: this solver next to the MIP solvers HiGHS, SCIP and CBC, on your instances.

Every (instance, solver, repeat) run is one child process, run one after another, never
two at once. A child is the only place where the peak resident memory of one run can be
read (``ru_maxrss`` of a process only grows), where a peer's banner and log cannot mix
with ours, and which can be killed, with the CBC binary it started, when a run overruns
its budget badly. Its clock starts before the instance is read, so every solver's wall
time covers reading the instance, building the model and solving; the peers get what is
left of the budget as their own time limit, and the time past the budget is reported as
overshoot.

Each cover that a run returns is checked by :mod:`cft.check` against the instance
before its value enters any table: a wrong cover is reported as ``WRONG`` and makes
:func:`run` report failure.

Results are appended to ``results.jsonl`` in the output folder, one line per run, so an
interrupted benchmark resumes where it stopped; ``table.md``, ``profile.png`` and
``gaps.png`` are written from all the runs of the current settings.
"""

from __future__ import annotations

import contextlib
import csv
import importlib
import importlib.util
import inspect
import json
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from .api import AnyInstance, read
from .check import cover_error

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
# Best known values beside the project, when the shared benchmark folder is there.
DEFAULT_BKS = Path("../shared/data/bks.csv")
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

    @property
    def ok(self) -> bool:
        """True when no solver returned a wrong cover."""
        return self.wrong == 0


# ---------------------------------------------------------------- availability


def _cbc_binary() -> str | None:
    """PuLP's bundled CBC binary, else a `cbc` on the PATH (Debian's coinor-cbc)."""
    if importlib.util.find_spec("pulp") is not None:
        try:
            pulp: Any = importlib.import_module("pulp")
            path = pulp.PULP_CBC_CMD().path
        except Exception:  # a broken PuLP install falls back to the PATH
            path = None
        if isinstance(path, str) and os.access(path, os.X_OK):
            return path
    return shutil.which("cbc")


def missing(solver: str) -> str | None:
    """Returns why `solver` cannot run here (one line), or None when it can."""
    if solver == "highs" and importlib.util.find_spec("highspy") is None:
        return "HiGHS skipped: highspy is not installed (pip install .[bench])"
    if solver == "scip" and importlib.util.find_spec("pyscipopt") is None:
        return "SCIP skipped: PySCIPOpt is not installed (pip install .[bench])"
    if solver == "cbc" and _cbc_binary() is None:
        return "CBC skipped: no CBC binary from PuLP or on the PATH (pip install .[bench])"
    return None


# ---------------------------------------------------------------- the child process


def _peak_rss_mb(pid: int | str = "self") -> float | None:
    """Peak resident memory of a process since its program started (VmHWM), in MB.

    Not ``ru_maxrss``: on Linux that keeps the peak of the process it was forked from.
    """
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    for line in status.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return None


class _PeakSampler:
    """Samples the peak memory of a child process until it ends (read from /proc)."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.peak: float | None = None
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._done.is_set():
            self.sample()
            self._done.wait(0.05)

    def sample(self) -> None:
        mb = _peak_rss_mb(self.pid)
        if mb is not None:
            self.peak = max(self.peak or 0.0, mb)

    def stop(self) -> float | None:
        self._done.set()
        self._thread.join()
        return self.peak


def _write_mps(inst: AnyInstance, path: Path) -> None:
    """Writes `inst` as a 0-1 covering model: min c x, every row covered at least once."""
    idxs, begs, costs = inst.cols.idxs, inst.cols.begs, inst.costs
    rows = [f" r{i} 1\n" for i in range(len(inst.rows))]
    parts = ["NAME cover\nROWS\n N obj\n", *(f" G r{i}\n" for i in range(len(rows)))]
    parts.append("COLUMNS\n    m1 'MARKER' 'INTORG'\n")
    for j, cost in enumerate(costs):
        name = f"    x{j}"
        parts.append(f"{name} obj {cost!r}\n")
        parts += [name + rows[i] for i in idxs[begs[j] : begs[j + 1]]]
    parts.append("    m2 'MARKER' 'INTEND'\nRHS\n")
    parts += ["    rhs" + row for row in rows]
    parts.append("BOUNDS\n")
    parts += [f" BV bnd x{j}\n" for j in range(len(costs))]
    parts.append("ENDATA\n")
    path.write_text("".join(parts))


def _bound_or_none(bound: float, lp_done: bool) -> float | None:
    # Before their root LP ends, the MIP solvers state the trivial bound (0 or -inf).
    return bound if lp_done and math.isfinite(bound) else None


def _solve_cft(
    path: str, limit: float, threads: int, t0: float, search: str = "both"
) -> dict[str, Any]:
    cft: Any = importlib.import_module("cft")
    solve = cft.solve
    kwargs: dict[str, Any] = {}
    params = inspect.signature(solve).parameters
    if "threads" in params:
        kwargs["threads"] = threads
    if "search" in params:
        kwargs["search"] = search
    elif search != "both":
        msg = f"this build of cft.solve has no search modes (asked for {search!r})"
        raise BenchError(msg)
    if search != "both" and "prove" in params:
        kwargs["prove"] = False  # the searches alone, so that the worth of each shows
    res = solve(path, time_limit=limit, **kwargs)
    wall = time.perf_counter() - t0
    best_time = getattr(res, "best_time", None)
    return {
        "value": float(res.cost),
        "columns": [int(j) for j in res.columns],
        "bound": float(res.lower_bound),
        "time_to_value": wall if best_time is None else float(best_time),
        "ttv_source": "wall" if best_time is None else "solver",
        "threads": int(getattr(res, "threads", kwargs.get("threads", 1))),
        "solver_status": str(getattr(res, "status", "interrupted" if res.interrupted else "")),
        "trace": [],
    }


def _solve_highs(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
    highspy: Any = importlib.import_module("highspy")
    h = highspy.Highs()  # its log goes to the run's log file
    h.setOptionValue("threads", threads)
    trace: list[list[float]] = []
    bounded_lines = [0]

    def improving(event: Any) -> None:
        trace.append([time.perf_counter() - t0, float(event.data_out.objective_function_value)])

    def logging(event: Any) -> None:
        # HiGHS logs a line when its root LP ends and another one when it stops. Stopped
        # within the root LP, its only line with a finite bound is the last one, and that
        # bound is the objective of the unfinished LP.
        bounded_lines[0] += math.isfinite(float(event.data_out.mip_dual_bound))

    h.cbMipImprovingSolution.subscribe(improving)
    h.cbMipLogging.subscribe(logging)
    h.readModel(str(mps))
    h.setOptionValue("time_limit", max(limit - (time.perf_counter() - t0), 0.01))
    h.run()
    info = h.getInfo()
    status = str(h.modelStatusToString(h.getModelStatus()))
    value = columns = None
    if info.primal_solution_status == 2:  # a feasible point
        value = float(info.objective_function_value)
        col_value = h.getSolution().col_value
        columns = [j for j, x in enumerate(col_value) if x > 0.5]
    lp_done = bounded_lines[0] >= 2 or info.mip_node_count > 0 or status == "Optimal"
    return {
        "value": value,
        "columns": columns,
        "bound": _bound_or_none(float(info.mip_dual_bound), lp_done),
        "threads": threads,
        "solver_status": status,
        "trace": trace,
        "trace_source": "callback",
    }


def _solve_scip(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
    scip: Any = importlib.import_module("pyscipopt")
    trace: list[list[float]] = []
    lp_done = [False]
    best_found = scip.SCIP_EVENTTYPE.BESTSOLFOUND
    first_lp = scip.SCIP_EVENTTYPE.FIRSTLPSOLVED

    class Watch(scip.Eventhdlr):  # type: ignore[misc]
        def eventinit(self) -> None:
            self.model.catchEvent(best_found, self)
            self.model.catchEvent(first_lp, self)

        def eventexit(self) -> None:
            self.model.dropEvent(best_found, self)
            self.model.dropEvent(first_lp, self)

        def eventexec(self, event: Any) -> None:
            if event.getType() == first_lp:
                lp_done[0] = True
            else:
                sol = self.model.getBestSol()
                trace.append([time.perf_counter() - t0, float(self.model.getSolObjVal(sol))])

    model = scip.Model()
    model.hideOutput()
    model.includeEventhdlr(Watch(), "bench_watch", "times of improving solutions")
    model.readProblem(str(mps))
    # SCIP's branch and bound is sequential; its LP solver may use the threads given.
    model.setParam("lp/threads", threads)
    model.setParam("limits/time", max(limit - (time.perf_counter() - t0), 0.01))
    model.optimize()
    status = str(model.getStatus())
    value = columns = None
    if model.getNSols() > 0:
        sol = model.getBestSol()
        value = float(model.getSolObjVal(sol))
        columns = [int(v.name[1:]) for v in model.getVars() if model.getSolVal(sol, v) > 0.5]
    lp_done[0] = lp_done[0] or status == "optimal"
    return {
        "value": value,
        "columns": columns,
        "bound": _bound_or_none(float(model.getDualbound()), lp_done[0]),
        "threads": 1,
        "solver_status": status,
        "trace": trace,
        "trace_source": "callback",
    }


_NUMBER = r"(-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)"
CBC_INCUMBENT = re.compile(r"(?:Integer solution of|Solution found of)\s+" + _NUMBER)
CBC_ROOT_LP = re.compile(r"Continuous objective value is\s+" + _NUMBER)
CBC_BEST_POSSIBLE = re.compile(r"best possible\s+" + _NUMBER)
CBC_LOWER_BOUND = re.compile(r"^Lower bound:\s+" + _NUMBER)
CBC_OPTIMAL = re.compile(r"^Result - Optimal solution found")
CBC_NO_SOLUTION = re.compile(r"No feasible solution|no integer solution|infeasible", re.I)


def _solve_cbc(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
    exe = _cbc_binary()
    if exe is None:
        msg = "no CBC binary"
        raise RuntimeError(msg)
    solfile = mps.with_suffix(".sol")
    remaining = max(limit - (time.perf_counter() - t0), 0.01)
    cmd = [exe, str(mps), "sec", f"{remaining:.3f}"]
    if threads > 1:
        cmd += ["threads", str(threads)]
    cmd += ["solve", "solu", str(solfile)]
    trace: list[list[float]] = []
    lp_done = False
    bounds: list[float] = []
    final_bound: float | None = None
    optimal = False
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as log:
        sampler = _PeakSampler(log.pid)
        assert log.stdout is not None
        for line in log.stdout:
            now = time.perf_counter() - t0
            sys.stdout.write(line)
            if m := CBC_INCUMBENT.search(line):
                trace.append([now, float(m.group(1))])
            elif m := CBC_ROOT_LP.search(line):
                lp_done = True
                bounds.append(float(m.group(1)))
            elif m := CBC_BEST_POSSIBLE.search(line):
                bounds.append(float(m.group(1)))
            elif m := CBC_LOWER_BOUND.search(line):
                final_bound = float(m.group(1))
            elif CBC_OPTIMAL.search(line):
                optimal = True
        sampler.sample()  # its last lines are out: sample once more before reaping it
    cbc_peak = sampler.stop()
    value = columns = None
    status = f"exit {log.returncode}"
    if solfile.is_file():
        lines = solfile.read_text().splitlines()
        status = lines[0].strip() if lines else "empty solution file"
        # Without an incumbent, the file holds the (fractional) LP point.
        if lines and (trace or optimal) and not CBC_NO_SOLUTION.search(lines[0]):
            value = float(lines[0].rsplit(None, 1)[-1])
            columns = []
            for line in lines[1:]:
                parts = line.replace("**", " ").split()
                if len(parts) >= 3 and parts[1].startswith("x") and float(parts[2]) > 0.5:
                    columns.append(int(parts[1][1:]))
    bound = final_bound if final_bound is not None else (bounds[-1] if bounds else math.nan)
    if optimal and value is not None:
        bound = value
    return {
        "value": value,
        "columns": columns,
        "bound": _bound_or_none(bound, lp_done),
        "threads": threads,
        "solver_status": status,
        "trace": trace,
        "trace_source": "log",
        "cbc_rss_mb": cbc_peak,
    }


def worker_main(argv: Sequence[str]) -> int:
    """The child process: solves one (instance, solver) and writes the result as JSON.

    ``argv`` is the request as JSON and the result file, in a folder of the parent's
    that it removes even when it kills this process. The solver's own output goes to
    this process's standard output, which the parent keeps as the run's log.
    """
    request, result_path = json.loads(argv[0]), Path(argv[1])
    tmp = result_path.parent
    solver, path = request["solver"], request["path"]
    limit, threads = float(request["time_limit"]), int(request["threads"])
    if solver not in CFT_SEARCH:  # the module import is not part of a run
        importlib.import_module({"highs": "highspy", "scip": "pyscipopt"}.get(solver, "cft"))
    t0 = time.perf_counter()
    if solver in CFT_SEARCH:
        out = _solve_cft(path, limit, threads, t0, CFT_SEARCH[solver])
    else:
        mps = tmp / "model.mps"
        _write_mps(read(path), mps)
        peer = {"highs": _solve_highs, "scip": _solve_scip, "cbc": _solve_cbc}[solver]
        out = peer(mps, limit, threads, t0)
    wall = time.perf_counter() - t0
    if "time_to_value" not in out:
        _time_to_value(out, wall)
    out.pop("trace_source", None)
    out["wall"] = wall
    # A CBC run needs this process (the instance, the model file) and the binary.
    own, cbc = _peak_rss_mb(), out.pop("cbc_rss_mb", None)
    out["rss_mb"] = None if own is None else own + (cbc or 0.0)
    sys.stdout.flush()
    result_path.write_text(json.dumps(out))
    return 0


def _time_to_value(out: dict[str, Any], wall: float) -> None:
    """Sets when the returned value was first seen in the solver's incumbent trace."""
    value = out["value"]
    seen = [t for t, v in out["trace"] if value is not None and v <= value + 1e-6]
    if seen:
        out["time_to_value"] = min(seen)
        out["ttv_source"] = out["trace_source"]
    else:
        out["time_to_value"] = wall if value is not None else None
        out["ttv_source"] = "wall"


# ---------------------------------------------------------------- the parent


def _key(rec: dict[str, Any]) -> tuple[str, str, int, float, int]:
    return (
        rec["path"],
        rec["solver"],
        int(rec["repeat"]),
        float(rec["time_limit"]),
        int(rec["threads_requested"]),
    )


def family(name: str) -> str:
    """The instance class of a file stem: scp41 -> scp4, scpnre1 -> scpnre, rail507 -> rail."""
    if m := re.fullmatch(r"(scp\d)\d+", name):
        return m.group(1)
    return name.rstrip("0123456789") or name


def _stem(path: Path) -> str:
    name = path.name.removesuffix(".gz")
    return name.rsplit(".", 1)[0] if "." in name else name


def record_path(path: str | Path) -> str:
    """Returns how records name an instance file: its path relative to the working folder
    (the project, where benchmarks run), normalised, so that one file has one name however
    it was given and no record holds a machine's absolute paths.
    """
    return os.path.relpath(Path(path).resolve(), Path.cwd().resolve())


def read_bks(path: Path | None) -> dict[str, float]:
    """Best known values by :func:`record_path`, from a CSV with `file` and `best_known`."""
    if path is None or not path.is_file():
        return {}
    out: dict[str, float] = {}
    with path.open(newline="") as f:
        for row in csv.DictReader(f):
            try:
                value = float(row["best_known"])
            except (KeyError, TypeError, ValueError):
                continue
            out[record_path(path.parent / row["file"])] = value
    return out


def _run_child(
    request: dict[str, Any], log_path: Path, kill_at: float
) -> tuple[dict[str, Any] | None, float, str]:
    """Runs one child; returns its result (None when it failed), the wall time and a note."""
    code = "import sys; from cft.bench import worker_main; sys.exit(worker_main(sys.argv[1:]))"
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
    if enabled and importlib.util.find_spec("tqdm") is not None:
        tqdm: Any = importlib.import_module("tqdm")
        return tqdm.tqdm(total=total, unit="run", dynamic_ncols=True)
    return None


def run(
    instances: Iterable[str | Path],
    time_limit: float,
    *,
    solvers: Sequence[str] = SOLVERS,
    threads: int = 1,
    repeat: int = 1,
    out: str | Path = "cft-bench",
    bks: str | Path | None = None,
    kill_after: float | None = None,
    progress: bool = True,
    say: Callable[[str], None] = print,
) -> Report:
    """Runs every solver on every instance under `time_limit` seconds and writes the report.

    Runs already in ``out/results.jsonl`` with the same instance, solver, repeat, time
    limit and threads are not run again. ``bks`` is a CSV of best known values (default
    ``../shared/data/bks.csv`` when present). A run still going `kill_after` seconds past
    its budget (default 30 + twice the budget) is killed and reported without a value.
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
        msg = f"no such file: {absent[0]}"
        raise BenchError(msg)
    if not math.isfinite(time_limit) or time_limit <= 0 or threads < 1 or repeat < 1:
        msg = "time_limit must be positive and threads and repeat at least 1"
        raise BenchError(msg)
    bks_path = Path(bks) if bks is not None else (DEFAULT_BKS if DEFAULT_BKS.is_file() else None)
    if bks_path is not None and not bks_path.is_file():
        msg = f"no such file: {bks_path}"
        raise BenchError(msg)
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
    done: dict[tuple[str, str, int, float, int], dict[str, Any]] = {}
    if results.is_file():
        for line in results.read_text().splitlines():
            if line.strip():
                rec = json.loads(line)
                # Records written with absolute paths get the names of today's records.
                for name in ("instance", "path"):
                    if Path(rec[name]).is_absolute():
                        rec[name] = record_path(rec[name])
                done[_key(rec)] = rec

    plan = [
        (p, s, k) for p in paths for s in active for k in range(repeat)
    ]  # one instance at a time, so its file is read once for the checks
    bar = _progress(len(plan), progress)
    new_runs = 0
    records: list[dict[str, Any]] = []
    inst_cache: tuple[str, AnyInstance] | None = None
    try:
        with _terminate_as_interrupt():
            for path, solver, k in plan:
                named = record_path(path)
                key = (named, solver, k, float(time_limit), threads)
                if bar is not None:
                    bar.set_description(f"{_stem(path)} {LABELS[solver]}")
                if key in done:
                    records.append(done[key])
                    if bar is not None:
                        bar.update(1)
                    continue
                if inst_cache is None or inst_cache[0] != named:
                    inst_cache = (named, read(path))
                rec = _one_run(path, named, solver, k, time_limit, threads, kill_at, out_dir)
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

    bks_values = read_bks(bks_path)
    files = write_report(records, out_dir, bks_values, active, time_limit, threads, say)
    wrong = sum(r["status"] == "wrong" for r in records)
    if wrong:
        say(f"FAILED: {wrong} run(s) returned a wrong cover; see {out_dir / TABLE}")
    return Report(records, new_runs, wrong, skipped, files)


def _one_run(
    path: Path,
    named: str,
    solver: str,
    k: int,
    time_limit: float,
    threads: int,
    kill_at: float,
    out_dir: Path,
) -> dict[str, Any]:
    request = {
        "solver": solver,
        "path": str(path.resolve()),
        "time_limit": time_limit,
        "threads": threads,
    }
    log_path = out_dir / "logs" / f"{_stem(path)}.{solver}.{k}.log"
    result, elapsed, note = _run_child(request, log_path, kill_at)
    rec: dict[str, Any] = {
        "instance": named if path.is_absolute() else str(path),
        "path": named,
        "name": _stem(path),
        "family": family(_stem(path)),
        "solver": solver,
        "repeat": k,
        "time_limit": float(time_limit),
        "threads_requested": threads,
        "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }
    if result is None:
        rec.update(
            status="killed" if note.startswith("killed") else "error",
            value=None,
            bound=None,
            time_to_value=None,
            ttv_source=None,
            wall=elapsed,
            overshoot=elapsed - time_limit,
            rss_mb=None,
            threads=None,
            proved=False,
            time_to_proof=None,
            columns=None,
            trace=[],
            message=note,
        )
        return rec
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


# ---------------------------------------------------------------- the report


def _best_runs(records: Sequence[dict[str, Any]]) -> dict[tuple[str, str], dict[str, Any]]:
    """Per (instance, solver): the run with the best value, the earliest of equal ones."""
    best: dict[tuple[str, str], dict[str, Any]] = {}

    def rank(r: dict[str, Any]) -> tuple[float, float]:
        value = math.inf if r["value"] is None else r["value"]
        return value, math.inf if r["time_to_value"] is None else r["time_to_value"]

    for rec in records:
        key = (rec["path"], rec["solver"])
        if key not in best or rank(rec) < rank(best[key]):
            best[key] = rec
    return best


def time_to_target(rec: dict[str, Any], target: float) -> float | None:
    """When the run first held a cover of value `target` or better, or None if never."""
    if rec["value"] is None or rec["value"] > target + 1e-6:
        return None
    seen = [float(t) for t, v in rec.get("trace", []) if v <= target + 1e-6]
    times = [*seen, float(rec["time_to_value"])]
    return max(min(times), MIN_TIME)


def _fmt(x: float | None, spec: str = "g") -> str:
    return "none" if x is None else format(x, spec)


def _geomean(times: Sequence[float]) -> float:
    return math.exp(statistics.fmean(math.log(max(t, MIN_TIME)) for t in times))


def summarize(
    records: Sequence[dict[str, Any]], bks: dict[str, float], solvers: Sequence[str]
) -> dict[str, Any]:
    """Per instance the target (best value of any solver) and per family and solver the
    BKS hits, mean gap to the BKS and geometric mean of time to the target."""
    best = _best_runs(records)
    instances = list(dict.fromkeys((r["path"], r["name"], r["family"]) for r in records))
    targets: dict[str, float | None] = {}
    for path, _, _ in instances:
        values = [best[path, s]["value"] for s in solvers if (path, s) in best]
        found = [v for v in values if v is not None]
        targets[path] = min(found) if found else None
    families: dict[str, list[tuple[str, str, str]]] = {}
    for inst in instances:
        families.setdefault(inst[2], []).append(inst)
    rows = []
    for fam, members in families.items():
        for s in solvers:
            hits = n_bks = 0
            gaps: list[float] = []
            times: list[float] = []
            reached = proved = 0
            for path, _, _ in members:
                rec = best.get((path, s))
                if rec is None:
                    continue
                proved += bool(rec.get("proved"))
                ref = bks.get(path)
                if ref is not None:
                    n_bks += 1
                    if rec["value"] is not None:
                        hits += rec["value"] <= ref + 1e-6
                        gaps.append(_gap(rec["value"], ref))
                target = targets[path]
                t = None if target is None else time_to_target(rec, target)
                if t is not None:
                    reached += 1
                    times.append(t)
            rows.append(
                {
                    "family": fam,
                    "solver": s,
                    "instances": len(members),
                    "bks_hits": hits,
                    "with_bks": n_bks,
                    "mean_gap": statistics.fmean(gaps) if gaps else None,
                    "gaps": len(gaps),
                    "reached": reached,
                    "proved": proved,
                    "geomean_time": _geomean(times) if times else None,
                }
            )
    return {"best": best, "instances": instances, "targets": targets, "families": rows}


def _gap(value: float, ref: float) -> float:
    # The MIP solvers' values carry their tolerances (59.9999999 for 60).
    if math.isclose(value, ref, rel_tol=1e-9, abs_tol=1e-6):
        return 0.0
    return (value - ref) / abs(ref) * 100.0 if ref else math.inf


def write_report(
    records: Sequence[dict[str, Any]],
    out_dir: Path,
    bks: dict[str, float],
    solvers: Sequence[str],
    time_limit: float,
    threads: int,
    say: Callable[[str], None] = print,
) -> list[Path]:
    """Writes table.md and, with matplotlib installed, profile.png and gaps.png."""
    summary = summarize(records, bks, solvers)
    table = out_dir / TABLE
    table.write_text(markdown(records, summary, bks, solvers, time_limit, threads))
    files = [out_dir / RESULTS, table]
    if importlib.util.find_spec("matplotlib") is None:
        say("plots skipped: matplotlib is not installed (pip install .[bench])")
        return files
    files += plot(summary, bks, solvers, out_dir, time_limit)
    return files


def _cell(rec: dict[str, Any] | None, target: float | None) -> str:
    if rec is None:
        return ""
    if rec["status"] == "wrong":
        return "**WRONG**"
    if rec["status"] in ("killed", "error"):
        return str(rec["status"])
    if rec["value"] is None:
        return "no cover"
    value = f"{rec['value']:g}"
    if target is not None and rec["value"] <= target + 1e-6:
        value = f"**{value}**"
    measured = rec["ttv_source"] != "wall"  # not just the end of the run
    late = " †" if measured and rec["time_to_value"] > rec["time_limit"] else ""
    proof = rec.get("time_to_proof")
    proved = "" if proof is None else f" · proved {proof:.2f} s"
    return f"{value} · {rec['time_to_value']:.2f} s{late}{proved} · lb {_fmt(rec['bound'], '.1f')}"


def _clock_cell(rec: dict[str, Any] | None) -> str:
    if rec is None:
        return ""
    rss = "" if rec["rss_mb"] is None else f" · {rec['rss_mb']:.0f} MB"
    thr = "" if rec["threads"] is None else f" · {rec['threads']} thr"
    return f"{rec['wall']:.1f} s ({rec['overshoot']:+.1f}){rss}{thr}"


def markdown(
    records: Sequence[dict[str, Any]],
    summary: dict[str, Any],
    bks: dict[str, float],
    solvers: Sequence[str],
    time_limit: float,
    threads: int,
) -> str:
    """The report as Markdown: values, clocks and memory, and the per-family summary."""
    best, targets = summary["best"], summary["targets"]
    names = [LABELS[s] for s in solvers]
    repeats = max((r["repeat"] for r in records), default=0) + 1
    head = "| instance | BKS | " + " | ".join(names) + " |\n"
    rule = "|---|---:|" + "---:|" * len(solvers) + "\n"
    lines = [
        f"# cft bench: {time_limit:g} s per run, {threads} thread(s) requested"
        + (f", best of {repeats} runs" if repeats > 1 else ""),
        "",
        "Each cell: value · time to that value · time to the proof of optimality, when "
        "proved · lower bound. Bold: the best value any solver found on the instance. †: "
        "found after the budget ran out.",
        "",
        head + rule.rstrip("\n"),
    ]
    for path, name, _ in summary["instances"]:
        ref = bks.get(path)
        cells = [_cell(best.get((path, s)), targets[path]) for s in solvers]
        lines.append(f"| {name} | {_fmt(ref)} | " + " | ".join(cells) + " |")
    lines += [
        "",
        "Wall time of the whole run (overshoot past the budget) · peak RSS · threads used:",
        "",
        "| instance | " + " | ".join(names) + " |",
        "|---|" + "---:|" * len(solvers),
    ]
    for path, name, _ in summary["instances"]:
        cells = [_clock_cell(best.get((path, s))) for s in solvers]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += [
        "",
        "Per family: BKS hits · mean gap to the BKS · geometric mean of the time to the best "
        "value any solver found (instances where the solver reached it) · instances proved "
        "optimal:",
        "",
        "| family | n | " + " | ".join(names) + " |",
        "|---|---:|" + "---:|" * len(solvers),
    ]
    by_family: dict[str, dict[str, dict[str, Any]]] = {}
    for row in summary["families"]:
        by_family.setdefault(row["family"], {})[row["solver"]] = row
    for fam, rows in by_family.items():
        cells = []
        for s in solvers:
            r = rows[s]
            hits = f"{r['bks_hits']}/{r['with_bks']}" if r["with_bks"] else "no BKS"
            gap = "" if r["mean_gap"] is None else f" · {r['mean_gap']:.2f}%"
            t = r["geomean_time"]
            tt = f" · {t:.2f} s ({r['reached']}/{r['instances']})" if t is not None else " · -"
            cells.append(hits + gap + tt + f" · proved {r['proved']}")
        n = next(iter(rows.values()))["instances"]
        lines.append(f"| {fam} | {n} | " + " | ".join(cells) + " |")
    lines += ["", *_legend(records, solvers), ""]
    return "\n".join(lines)


def _legend(records: Sequence[dict[str, Any]], solvers: Sequence[str]) -> list[str]:
    notes = [
        "Notes:",
        "- Every time is wall-clock time from before the instance is read to the end of the "
        "run, in a fresh process (interpreter start and module imports excluded); the peers "
        "also write and read the model, and get what is left of the budget as their limit.",
        "- Every value was checked as a cover of the instance at its stated cost before "
        "entering this table; WRONG marks a solver that returned a wrong one.",
        "- Peak RSS is the peak resident memory of the process running the solver, the "
        "Python interpreter and the instance included (for CBC: that process, which writes "
        "the model, plus the cbc binary, sampled every 50 ms).",
    ]
    if any(r["solver"] in CFT_SEARCH and r.get("ttv_source") == "wall" for r in records):
        notes.append(
            "- cft: this build reports no time at which its best cover was found, so its time "
            "to value is the wall time of the whole run (an upper bound)."
        )
    if any(s in CFT_SEARCH for s in solvers):
        notes.append("- cft's lower bound is the Lagrangian bound of its first search pass.")
    if any(s in CFT_SEARCH and s != "cft" for s in solvers):
        notes.append(
            "- cft searches with both the Lagrangian search and the local search; "
            "cft-lagrangian with the Lagrangian search only (its bound), cft-local with the "
            "local search only (no bound)."
        )
    peers = [LABELS[s] for s in solvers if s not in CFT_SEARCH]
    if peers:
        notes.append(
            f"- {', '.join(peers)}: time to value from incumbent callbacks (CBC: from its log "
            "lines, timed as they arrive); the bound is the MIP dual bound, none when the root "
            "LP did not finish within the run."
        )
    if "scip" in solvers:
        notes.append("- SCIP's branch and bound is sequential: it uses one thread.")
    if any(r["status"] == "killed" for r in records):
        notes.append("- killed: still running long after the budget; stopped without a value.")
    return notes


def plot(
    summary: dict[str, Any],
    bks: dict[str, float],
    solvers: Sequence[str],
    out_dir: Path,
    time_limit: float,
) -> list[Path]:
    """Writes a performance profile of time to target and a gap-per-instance chart."""
    matplotlib: Any = importlib.import_module("matplotlib")
    matplotlib.use("Agg")
    plt: Any = importlib.import_module("matplotlib.pyplot")
    best, targets, instances = summary["best"], summary["targets"], summary["instances"]

    # Time to target: the time at which a solver first held the best value any solver
    # found; a performance profile shows, for each factor tau, the share of instances
    # where the solver got there within tau times the fastest solver's time.
    ratios: dict[str, list[float]] = {s: [] for s in solvers}
    for path, _, _ in instances:
        target = targets[path]
        times = {}
        for s in solvers:
            rec = best.get((path, s))
            t = None if rec is None or target is None else time_to_target(rec, target)
            times[s] = math.inf if t is None else t
        fastest = min(times.values())
        if not math.isfinite(fastest):
            continue
        for s in solvers:
            ratios[s].append(times[s] / fastest)
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    finite = [r for rs in ratios.values() for r in rs if math.isfinite(r)]
    top = max([2.0, *finite]) * 1.5
    for s in solvers:
        rs = sorted(ratios[s])
        if not rs:
            continue
        xs, ys = [1.0], [0.0]
        for i, r in enumerate(rs):
            if math.isfinite(r):
                xs += [r, r]
                ys += [ys[-1], (i + 1) / len(rs)]
        xs.append(top)
        ys.append(ys[-1])
        ax.plot(xs, ys, label=LABELS[s], drawstyle="default")
    ax.set_xscale("log", base=2)
    ax.set_xlim(1, top)
    ax.set_ylim(0, 1.02)
    ax.set_xlabel("time to the best value found, as a multiple of the fastest solver's")
    ax.set_ylabel("share of instances")
    ax.set_title(f"Performance profile, {time_limit:g} s budget")
    ax.grid(True, alpha=0.3)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="lower right")
    fig.tight_layout()
    profile = out_dir / PROFILE_PNG
    fig.savefig(profile, dpi=90)
    plt.close(fig)

    # Gap to the best known value (to the best found by any solver where none is known),
    # one marker per solver, on a scale linear up to 1% and logarithmic beyond.
    fig, ax = plt.subplots(figsize=(max(6.4, 0.55 * len(instances) + 2), 4.2))
    width = 0.6 / max(1, len(solvers))
    points: dict[str, tuple[list[float], list[float], list[float]]] = {}
    for i, s in enumerate(solvers):
        xs, gaps, missing_xs = [], [], []
        for x, (path, _, _) in enumerate(instances):
            rec = best.get((path, s))
            ref = bks.get(path, targets[path])
            offset = x + (i - (len(solvers) - 1) / 2) * width
            if rec is None:
                continue
            if rec["value"] is None or ref is None:
                missing_xs.append(offset)
            else:
                xs.append(offset)
                gaps.append(_gap(rec["value"], ref))
        points[s] = (xs, gaps, missing_xs)
    top = max([1.0, *(g for _, gs, _ in points.values() for g in gs if math.isfinite(g))]) * 3
    for i, s in enumerate(solvers):
        xs, gaps, missing_xs = points[s]
        ax.plot(xs, gaps, "o", color=f"C{i}", label=LABELS[s], markersize=5)
        ax.plot(missing_xs, [top] * len(missing_xs), "x", color=f"C{i}", markersize=7)
    ax.set_yscale("symlog", linthresh=1.0)
    ax.set_ylim(-0.1, top * 1.5)
    ax.set_xticks(range(len(instances)))
    ax.set_xticklabels([name for _, name, _ in instances], rotation=45, ha="right")
    ax.set_ylabel("gap to best known value (%)")
    ax.set_title(f"Gap per instance, {time_limit:g} s budget (x at the top: no cover)")
    ax.grid(True, axis="y", alpha=0.3)
    if ax.get_legend_handles_labels()[0]:
        ax.legend()
    fig.tight_layout()
    gaps_png = out_dir / GAPS_PNG
    fig.savefig(gaps_png, dpi=90)
    plt.close(fig)
    return [profile, gaps_png]
