"""The solvers a benchmark runs, each in its child process: this one through
:func:`cft.solve`, and HiGHS, SCIP and CBC on an MPS file of the covering model.
"""

from __future__ import annotations

import importlib
import importlib.util
import math
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

from .._dist import BENCH_EXTRA
from ..engine import AnyInstance
from .memory import PeakSampler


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


def _install(package: str) -> str:
    return f"pip install {package}, or {BENCH_EXTRA} for every peer"


def missing(solver: str) -> str | None:
    """Returns why `solver` cannot run here (one line), or None when it can."""
    if solver == "highs" and importlib.util.find_spec("highspy") is None:
        return f"HiGHS skipped: highspy is not installed ({_install('highspy')})"
    if solver == "scip" and importlib.util.find_spec("pyscipopt") is None:
        return f"SCIP skipped: PySCIPOpt is not installed ({_install('pyscipopt')})"
    if solver == "cbc" and _cbc_binary() is None:
        return f"CBC skipped: no CBC binary from PuLP or on the PATH ({_install('pulp')})"
    return None


def write_mps(inst: AnyInstance, path: Path) -> None:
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


def solve_cft(
    path: str,
    limit: float,
    threads: int,
    t0: float,
    search: str = "both",
    *,
    seed: int = 0,
    prove: bool = True,
) -> dict[str, Any]:
    from ..solver.api import solve

    # The searches alone besides "both", so that the worth of each shows.
    prove = prove and search == "both"
    res = solve(path, time_limit=limit, threads=threads, search=search, prove=prove, seed=seed)
    return {
        "value": float(res.cost),
        "columns": [int(j) for j in res.columns],
        "bound": float(res.lower_bound),
        "time_to_value": float(res.best_time),
        "ttv_source": "solver",
        "threads": res.threads,
        "solver_status": res.status,
        "trace": [],
    }


def solve_highs(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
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


def solve_scip(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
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


def solve_cbc(mps: Path, limit: float, threads: int, t0: float) -> dict[str, Any]:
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
        sampler = PeakSampler(log.pid)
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
