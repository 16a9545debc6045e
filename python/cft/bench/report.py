"""The benchmark's report: per-instance statistics, the Markdown table and the plots."""

from __future__ import annotations

import importlib
import importlib.util
import math
import statistics
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

from .._dist import BENCH_EXTRA
from .common import CFT_SEARCH, GAPS_PNG, LABELS, MIN_TIME, PROFILE_PNG, RESULTS, TABLE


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
        say(
            f"plots skipped: matplotlib is not installed (pip install matplotlib, or {BENCH_EXTRA})"
        )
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
    if rec["wall"] is None:
        return "not run"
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
        notes.append(
            "- cft's lower bound is its result's lower bound: the best Lagrangian bound of "
            "all its runs or, when its MIP solver ran, that solver's dual bound if better."
        )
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
    ax.set_ylabel("gap to best known value, else best found (%)")
    ax.set_title(f"Gap per instance, {time_limit:g} s budget (x at the top: no cover)")
    ax.grid(True, axis="y", alpha=0.3)
    if ax.get_legend_handles_labels()[0]:
        ax.legend()
    fig.tight_layout()
    gaps_png = out_dir / GAPS_PNG
    fig.savefig(gaps_png, dpi=90)
    plt.close(fig)
    return [profile, gaps_png]
