"""A benchmark run's child process: one solver on one instance, its peak memory sampled,
its result written as JSON.
"""

from __future__ import annotations

import importlib
import importlib.util
import json
import sys
import time
from collections.abc import Sequence
from pathlib import Path
from typing import Any

from ..solver.inputs import read
from .common import CFT_SEARCH
from .memory import peak_rss_mb
from .peers import solve_cbc, solve_cft, solve_highs, solve_scip, write_mps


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
        seed, prove = int(request["seed"]), request["prove"] is not False
        out = solve_cft(path, limit, threads, t0, CFT_SEARCH[solver], seed=seed, prove=prove)
    else:
        mps = tmp / "model.mps"
        write_mps(read(path), mps)
        peer = {"highs": solve_highs, "scip": solve_scip, "cbc": solve_cbc}[solver]
        out = peer(mps, limit, threads, t0)
    wall = time.perf_counter() - t0
    if "time_to_value" not in out:
        _time_to_value(out, wall)
    out.pop("trace_source", None)
    out["wall"] = wall
    # A CBC run needs this process (the instance, the model file) and the binary.
    own, cbc = peak_rss_mb(), out.pop("cbc_rss_mb", None)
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
