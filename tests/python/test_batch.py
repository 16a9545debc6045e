"""Batches of instances and solving on Ray: results, failures, resume, valid covers,
and Ray workers killed in the middle of a solve.

The Ray tests start one Ray instance on this machine for the module and skip when Ray
is not installed.
"""

from __future__ import annotations

import json
import math
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import types
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from cft.cli import main
from cft.cli.report import summary_line
from cft.distributed import batch, cluster, local, task
from cft.distributed.incumbent import Incumbent, IncumbentStore
from cft.distributed.ray_solve import _first_cover, _slots, solve_on_ray
from cft.io.generate import random_instance, write_instance
from cft.solver.inputs import to_instance
from cft.solver.settings import TABLE, Options
from conftest import run_cli

import cft

GOOD = ("scp-a.txt", "scp-b.txt", "rail-c.txt")
BAD = "scp-bad.txt"


@pytest.fixture
def instance_dir(tmp_path: Path) -> Path:
    """Three small generated instances (two SCP, one RAIL) and one file that is no instance."""
    folder = tmp_path / "instances"
    folder.mkdir()
    for seed, name in enumerate(GOOD):
        fmt = "RAIL" if name.startswith("rail") else "SCP"
        write_instance(random_instance(30, 150, 0.08, seed=seed), folder / name, fmt)
    (folder / BAD).write_text("3 2\n1 1\n2\n")  # the row lists are missing
    (folder / "README.md").write_text("notes, not an instance\n")
    (folder / ".hidden").write_text("1 1\n")
    return folder


def results(out: Path) -> dict[str, dict[str, Any]]:
    """The records of the results file by instance, a later line replacing an earlier one."""
    lines = (out / task.RESULTS_FILE).read_text().splitlines()
    return {r["instance"]: r for r in map(json.loads, lines)}


def assert_valid_covers(
    capfd: pytest.CaptureFixture[str], folder: Path, out: Path, names: tuple[str, ...]
) -> None:
    """Every named instance's line and solution file agree and pass `cft check`."""
    capfd.readouterr()
    by_name = results(out)
    for name in names:
        record = by_name[name]
        assert record["error"] is None
        assert record["status"] in {"time limit", "search finished", "optimal"}
        assert record["bound"] <= record["cost"] + 1e-3
        assert record["host"]
        sol = out / record["solution"]
        assert float(sol.read_text().split()[0]) == record["cost"]
        assert main(["check", str(folder / name), str(sol)]) == 0
        assert capfd.readouterr().out.startswith("OK: ")


def test_batch_reports_the_bad_file_and_solves_the_rest(capfd, instance_dir, tmp_path):
    out = tmp_path / "out"
    argv = ["batch", str(instance_dir), "--time-limit", "2", "--out", str(out), "--jobs", "2"]
    code = main([*argv, "--seed", "7", "--heur-iters", "50"])
    captured = capfd.readouterr()
    assert code == 1
    assert "Solved 3, failed 1, skipped 0" in captured.out
    assert "scp-bad.txt: FAILED: " in captured.err
    by_name = results(out)
    assert set(by_name) == {*GOOD, BAD}
    assert len((out / task.RESULTS_FILE).read_text().splitlines()) == 4
    bad = by_name[BAD]
    assert (bad["status"], bad["cost"], bad["solution"]) == ("error", None, None)
    # Every line has the same keys, a failed one too.
    for record in by_name.values():
        assert list(record) == list(task.RECORD_KEYS)
    # The same reason as `cft solve` gives for the file.
    assert main(["solve", str(instance_dir / BAD), "--verbose", "0"]) == 2
    reason = capfd.readouterr().err.strip().removeprefix("cft: error: ")
    assert reason
    assert bad["error"].endswith(": " + reason)
    for record in by_name.values():
        assert record["seed"] == 7
        given = {k: record["settings"][k] for k in ("time_limit", "threads", "seed", "format")}
        assert given == {
            "time_limit": 2.0,
            "threads": max(1, batch.available_cpus() // 2),
            "seed": 7,
            "format": None,
        }
        assert record["settings"]["heur_iters"] == 50
        # The keys of the table's settings that a JSON result shows, and the format.
        assert set(record["settings"]) == {s.name for s in TABLE if s.json} | {"format"}
    assert_valid_covers(capfd, instance_dir, out, GOOD)


@pytest.mark.parametrize(
    ("flags", "expected"),
    [
        ([], ("optimal", "mip", True, "highs")),
        (["--mip-solver", "cbc"], ("optimal", "mip", True, "cbc")),
        # The search alone ends where its bound stands, short of the optimum's proof.
        (["--no-prove"], ("search finished", None, False, "highs")),
        (["--no-prove", "--mip-solver", "cbc"], ("search finished", None, False, "cbc")),
    ],
    ids=["proof", "cbc", "no-prove", "no-prove-cbc"],
)
def test_batch_takes_the_proof_settings_of_solve(capfd, scp_file, tmp_path, flags, expected):
    # One worker without a time limit: the search ends by itself, short of a proof by its
    # bound on this instance (107 against 115), and the MIP solver then proves 115.
    out = tmp_path / "out"
    argv = ["batch", str(scp_file), "--out", str(out), "--time-limit", "inf", "--threads", "1"]
    code, _, err = run_cli(capfd, *argv, "--quiet", *flags)
    assert code == 0, err
    record = results(out)[scp_file.name]
    shown = (record["status"], record["proved_by"])
    assert (*shown, record["settings"]["prove"], record["settings"]["mip_solver"]) == expected


def test_resume_redoes_nothing_and_completes_a_cut_batch(capfd, instance_dir, tmp_path):
    out = tmp_path / "out"
    first = batch.solve_batch([instance_dir], out, time_limit=1, jobs=2, progress=False)
    assert (first.solved, first.failed, first.skipped) == (3, 1, 0)
    results_file = out / task.RESULTS_FILE
    before = results_file.read_bytes()
    stamps = {p.name: p.stat().st_mtime_ns for p in out.iterdir()}

    again = batch.solve_batch([instance_dir], out, time_limit=1, jobs=2, progress=False)
    assert (again.solved, again.failed, again.skipped, again.records) == (0, 0, 4, [])
    assert results_file.read_bytes() == before
    assert {p.name: p.stat().st_mtime_ns for p in out.iterdir()} == stamps

    # A batch stopped while writing: the last line is cut short and one solution is gone.
    lines = before.decode().splitlines(keepends=True)
    cut = json.loads(lines[-1])["instance"]
    results_file.write_text("".join(lines[:-1]) + lines[-1][:20])
    (out / (cut + task.SOLUTION_SUFFIX)).unlink(missing_ok=True)
    resumed = batch.solve_batch([instance_dir], out, time_limit=1, progress=False)
    assert [r["instance"] for r in resumed.records] == [cut]
    assert set(results(out)) == {*GOOD, BAD}
    assert results_file.read_text().count("\n") == 4

    retried = batch.solve_batch(
        [instance_dir], out, time_limit=1, retry_failed=True, progress=False
    )
    assert [(r["instance"], r["status"]) for r in retried.records] == [(BAD, "error")]
    assert_valid_covers(capfd, instance_dir, out, GOOD)


def _dies_on_crash_files(conn: Any, path: Path, options: Any) -> None:
    if path.name.startswith("crash"):
        os.kill(os.getpid(), signal.SIGKILL)
    local._child(conn, path, options)


def test_a_crashed_process_is_charged_to_its_instance_only(instance_dir, tmp_path):
    crash = tmp_path / "crash.txt"
    crash.write_bytes((instance_dir / GOOD[0]).read_bytes())
    paths = [instance_dir / GOOD[0], crash, instance_dir / GOOD[1]]
    options = task.solve_options(Options({"time_limit": 1.0, "verbose": 0}), None, None)
    records = list(local.run_local(paths, options, 2, child=_dies_on_crash_files))
    errors = {r["instance"]: r["error"] for r in records}
    assert errors == {
        GOOD[0]: None,
        "crash.txt": "the solver process was killed by SIGKILL",
        GOOD[1]: None,
    }


def _signalled_while_held(seen: list[int], inside: list[list[int]]) -> None:
    with local._stops_held():
        signal.raise_signal(signal.SIGTERM)
        signal.raise_signal(signal.SIGINT)
        inside.append(list(seen))


def test_a_stop_signal_waits_until_a_process_has_started():
    # Cut short, the start leaves the forkserver with half a request, which it dies of.
    seen: list[int] = []
    inside: list[list[int]] = []
    previous = signal.signal(signal.SIGTERM, lambda signum, _frame: seen.append(signum))
    try:
        with pytest.raises(KeyboardInterrupt):
            _signalled_while_held(seen, inside)
    finally:
        signal.signal(signal.SIGTERM, previous)
    # Held to the end of the block, not lost, and the handlers put back.
    assert inside == [[]]
    assert seen == [signal.SIGTERM]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_stops_the_batch_and_a_rerun_resumes(tmp_path):
    folder = tmp_path / "instances"
    folder.mkdir()
    # Every column covers both rows at cost 1: the bound proves the first cover at once.
    small = random_instance(2, 4, 1.0, unit_costs=True, seed=1)
    write_instance(small, folder / "scp-a-small.txt", "SCP")
    write_instance(random_instance(400, 8000, 0.02, seed=11), folder / "scp-b-big.txt", "SCP")
    out = tmp_path / "out"
    cft = [sys.executable, "-m", "cft", "batch", str(folder), "--out", str(out), "--jobs", "1"]
    # So many greedy calls per heuristic phase that the big instance runs until stopped.
    proc = subprocess.Popen(
        [*cft, "--time-limit", "300", "--heur-iters", "1000000000"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    assert proc.stderr is not None
    first = proc.stderr.readline()
    assert first.startswith("[1/2] scp-a-small.txt: cost "), first
    proc.send_signal(signal.SIGINT)
    out_text, err = proc.communicate(timeout=60)
    assert proc.returncode == 130, err
    assert err.strip().splitlines()[-1] == "Interrupted; run the same command again to resume."
    assert out_text == ""
    assert list(results(out)) == ["scp-a-small.txt"]
    assert not (out / "scp-b-big.txt.sol").exists()

    # The same settings resume; the big instance is made small so that it ends at once.
    write_instance(small, folder / "scp-b-big.txt", "SCP")
    again = subprocess.run(
        [*cft, "--time-limit", "300", "--heur-iters", "1000000000", "--quiet"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert again.returncode == 0, again.stderr
    assert "Solved 1, failed 0, skipped 1 (done before)" in again.stdout
    assert set(results(out)) == {"scp-a-small.txt", "scp-b-big.txt"}


def test_a_mended_file_leaves_one_line_and_the_summary_counts_the_file(
    capfd, instance_dir, tmp_path
):
    out = tmp_path / "out"
    argv = ["batch", str(instance_dir), "--time-limit", "1", "--out", str(out), "--quiet"]
    held = f"{out / task.RESULTS_FILE} holds 4 instance(s)"
    assert main(argv) == 1
    assert capfd.readouterr().out.strip() == (
        f"Solved 3, failed 1, skipped 0 (done before); {held}: 3 solved, 1 failed"
    )
    # A plain rerun solves nothing, yet the failure on record still counts.
    assert main(argv) == 1
    assert capfd.readouterr().out.strip() == (
        f"Solved 0, failed 0, skipped 4 (done before); {held}: 3 solved, 1 failed"
    )
    write_instance(random_instance(30, 150, 0.08, seed=9), instance_dir / BAD, "SCP")
    assert main([*argv, "--retry-failed"]) == 0
    assert capfd.readouterr().out.strip() == (
        f"Solved 1, failed 0, skipped 3 (done before); {held}: 4 solved, 0 failed"
    )
    lines = (out / task.RESULTS_FILE).read_text().splitlines()
    assert sorted(json.loads(line)["instance"] for line in lines) == sorted([*GOOD, BAD])
    assert results(out)[BAD]["error"] is None


def test_a_resume_with_other_settings_is_refused(capfd, tmp_path):
    folder = tmp_path / "instances"
    folder.mkdir()
    write_instance(random_instance(20, 60, 0.2, seed=3), folder / "scp-a.txt", "SCP")
    out = tmp_path / "out"
    argv = ["batch", str(folder), "--out", str(out), "--quiet"]
    assert main([*argv, "--time-limit", "1"]) == 0
    before = (out / task.RESULTS_FILE).read_text()
    capfd.readouterr()
    assert main([*argv, "--time-limit", "2", "--seed", "3"]) == 2
    assert capfd.readouterr().err.strip() == (
        f"cft: error: {out / task.RESULTS_FILE} holds results of other settings "
        "(seed 0 -> 3, time_limit 1.0 -> 2.0); resume with the same settings, or give "
        "another --out folder"
    )
    assert (out / task.RESULTS_FILE).read_text() == before
    # Threads shape the speed, not the question: a resume may change them.
    assert main([*argv, "--time-limit", "1", "--threads", "1"]) == 0
    assert "skipped 1 (done before)" in capfd.readouterr().out


def _closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def test_a_cluster_address_is_tried_once_and_named_with_why():
    with socket.socket() as listening:
        listening.bind(("127.0.0.1", 0))
        listening.listen()
        port = listening.getsockname()[1]
        cluster.check_reachable(f"127.0.0.1:{port}")
        cluster.check_reachable(f"ray://127.0.0.1:{port}")
    for name in ("auto", "local"):  # Ray finds these itself
        cluster.check_reachable(name)
    closed = f"127.0.0.1:{_closed_port()}"
    with pytest.raises(
        cluster.ClusterUnreachable, match=re.escape(f"at {closed}: connection refused") + "$"
    ):
        cluster.check_reachable(closed)
    with pytest.raises(
        ConnectionError, match=re.escape("at nohost.invalid:6379: unknown host nohost")
    ):
        cluster.check_reachable("nohost.invalid:6379")


def test_a_ray_task_names_a_failed_file_by_the_users_path():
    options = task.solve_options(Options({"time_limit": 1.0, "verbose": 0}), 1, None)
    record = cluster._ray_attempt("garbage.bin", b"\x00\x01 garbage\n", "data/garbage.bin", options)
    assert record["error"] is not None
    assert "data/garbage.bin" in record["error"]
    assert "cft-batch-" not in record["error"]


def test_instances_from_folders_patterns_and_files(instance_dir, tmp_path):
    (instance_dir / "sub").mkdir()
    (instance_dir / "sub" / "scp-d.txt").write_text("1 1\n1\n1\n1\n")
    got = batch.collect_instances(
        [instance_dir, str(instance_dir / "sub" / "*.txt"), instance_dir / GOOD[0]]
    )
    assert [p.name for p in got] == ["rail-c.txt", "scp-a.txt", "scp-b.txt", BAD, "scp-d.txt"]


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        pytest.param(["{dir}/missing.txt"], "no such file or folder: ", id="missing"),
        pytest.param(["{dir}/*.mps"], "no instance file matches ", id="no-match"),
        pytest.param(["{dir}", "{other}/scp-a.txt"], "two instances named scp-a.txt", id="twice"),
        pytest.param(["{dir}", "--jobs", "0"], "expected an integer of 1 or more", id="jobs"),
    ],
)
def test_batch_usage_errors(capfd, instance_dir, tmp_path, argv, message):
    other = tmp_path / "other"
    other.mkdir()
    (other / "scp-a.txt").write_text("1 1\n1\n1\n1\n")
    args = [a.format(dir=instance_dir, other=other) for a in argv]
    code = main(["batch", *args, "--time-limit", "1", "--out", str(tmp_path / "out")])
    err = capfd.readouterr().err
    assert code == 2
    assert err.startswith("cft: error: ")
    assert message in err
    assert not (tmp_path / "out" / task.RESULTS_FILE).exists()


@pytest.mark.parametrize(
    ("integral", "posts", "best", "proven"),
    [
        pytest.param(True, [(10, 9.2), (12, 9.99999)], (10, 9.99999), True, id="bound-rounds-up"),
        pytest.param(True, [(10, 9.2), (9, 8.5)], (9, 9.2), True, id="better-cover-meets-bound"),
        pytest.param(True, [(10, 8.9), (11, 8.99)], (10, 8.99), False, id="gap-of-one"),
        pytest.param(False, [(10.0, 9.99999)], (10.0, 9.99999), False, id="fractional-costs"),
        pytest.param(True, [(10, -math.inf)], (10, -math.inf), False, id="no-bound"),
    ],
)
def test_incumbent_keeps_the_best_cover_and_bound(integral, posts, best, proven):
    store = IncumbentStore(0.0, integral, Incumbent())
    for k, (cost, bound) in enumerate(posts):
        store.post(cost, [k], bound, k, 1)
    snap = store.snapshot()
    assert (snap.cost, snap.bound, snap.runs) == (*best, len(posts))
    assert snap.columns == (next(k for k, (c, _) in enumerate(posts) if c == best[0]),)
    assert store.proven() is proven
    assert store.should_stop() is proven
    store.request_stop()
    assert store.should_stop()


@pytest.mark.parametrize(
    ("threads", "slots"),
    [
        pytest.param(0, [("a", 4, 4), ("b", 2, 2)], id="a-worker-per-node"),
        pytest.param(2, [("a", 2, 2), ("a", 2, 2), ("b", 2, 2)], id="two-threads-each"),
        pytest.param(3, [("a", 3, 3), ("b", 2, 3)], id="more-threads-than-a-node"),
        pytest.param(1, [("a", 1, 1)] * 4 + [("b", 1, 1)] * 2, id="single-threaded"),
    ],
)
def test_workers_per_node(threads, slots):
    assert _slots([("a", 4), ("b", 2)], threads) == slots


def test_a_first_cover_for_ray_is_checked_and_listed_once():
    inst = to_instance([([0, 1], 2.0), ([1, 2], 2.0), ([0], 1.0), ([2], 1.5)])[0]
    first = _first_cover(inst, [3, 0, 3])
    assert (first.cost, first.columns) == (3.5, (0, 3))
    for initial, message in (([2], "row 1 is not covered"), ([0, 4], "column 4 is outside 0..3")):
        with pytest.raises(cft.InputError, match=message):
            _first_cover(inst, initial)


# ---------------------------------------------------------------------------------------
# On Ray: one local Ray instance for the module, two CPUs.


# Ray binds its nodes to the machine's network address unless told to keep to the
# loopback interface (read once, when Ray is imported), and reports usage unless told
# not to; the tests keep to loopback and report nothing.
RAY_ENV = {"RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0", "RAY_USAGE_STATS_ENABLED": "0"}


@pytest.fixture(scope="module")
def ray_here() -> Iterator[Any]:
    saved = {name: os.environ.get(name) for name in RAY_ENV}
    os.environ.update(RAY_ENV)
    try:
        ray = pytest.importorskip("ray")
        ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False, logging_level="WARNING")
        assert {n["NodeManagerAddress"] for n in ray.nodes()} == {"127.0.0.1"}
        yield ray
        ray.shutdown()
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.mark.ray
def test_batch_on_ray(capfd, ray_here, instance_dir, tmp_path):
    out = tmp_path / "out"
    code = main(
        ["batch", str(instance_dir), "--time-limit", "1", "--out", str(out), "--ray", "auto"]
    )
    assert code == 1
    by_name = results(out)
    assert by_name[BAD]["error"] is not None
    assert by_name[BAD]["path"] == str(instance_dir / BAD)
    assert_valid_covers(capfd, instance_dir, out, GOOD)
    assert ray_here.is_initialized()  # a connection made by the caller is left open


@pytest.mark.ray
def test_solve_on_ray_returns_a_valid_cover(capfd, ray_here, tmp_path):
    path = tmp_path / "scp-ray.txt"
    write_instance(random_instance(60, 400, 0.05, seed=4), path, "SCP")
    sol = tmp_path / "ray.sol"
    argv = ["solve", str(path), "--ray", "auto", "--time-limit", "2", "--json"]
    assert main([*argv, "--output", str(sol), "--seed", "3"]) == 0
    result = json.loads(capfd.readouterr().out)
    assert result["status"] in {"time limit", "optimal"}
    assert result["lower_bound"] <= result["cost"] + 1e-3
    assert float(sol.read_text().split()[0]) == result["cost"]
    assert main(["check", str(path), str(sol)]) == 0
    assert capfd.readouterr().out.startswith("OK: ")

    # Python API, from (rows, cost) pairs and a first cover: columns 0 and 1 cost 4, the
    # only cheapest cover is column 4 alone (cost 2).
    columns = [([0, 1], 2.0), ([1, 2], 2.0), ([0], 1.0), ([2], 1.0), ([0, 1, 2], 2.0)]
    res = solve_on_ray(columns, address="auto", time_limit=1, initial=[0, 1], seed=5)
    assert (res.cost, res.columns) == (2.0, (4,))
    assert res.lower_bound <= 2.0


SUMMARY = re.compile(
    r"Cost (?P<cost>\S+), lower bound (?P<bound>\S+), gap (?P<gap>\S+)%, "
    r"(?P<columns>\d+) columns, (?P<status>[a-z ]+), \S+s"
)


def _odd_cycle(path: Path) -> None:
    """Three rows, three columns covering two rows each, of costs 1.5, 1.5 and 1: the best
    cover costs 2.5 and the bound stays at 2 (the linear relaxation's; rounded up to a
    multiple of 0.5, the costs' unit, it stays 2), so the gap is a fifth."""
    path.write_text("3 3\n1.5 1.5 1\n2\n1 3\n2\n1 2\n2\n2 3\n")


@pytest.mark.ray
def test_ray_and_local_solves_report_alike(capfd, ray_here, tmp_path):
    path = tmp_path / "scp-cycle.txt"
    _odd_cycle(path)
    # Without a time limit or a MIP proof, each side's workers end their runs.
    base = ["solve", str(path), "--seed", "2", "--no-prove"]
    reports = {}
    for where, extra in {"local": [], "ray": ["--ray", "auto"]}.items():
        assert main([*base, *extra, "--json"]) == 0
        as_json = json.loads(capfd.readouterr().out)
        assert main([*base, *extra]) == 0
        summary = capfd.readouterr().out.strip()
        reports[where] = (as_json, summary)
    (local, local_text), (ray, ray_text) = reports["local"], reports["ray"]
    assert set(ray) == set(local)
    assert set(ray["settings"]) - set(local["settings"]) == {"ray"}
    for result in (local, ray):
        assert (result["cost"], result["status"], result["lost_workers"]) == (
            2.5,
            "search finished",
            0,
        )
        assert result["gap"] == pytest.approx(0.2, abs=0.01)
        assert result["gap"] == pytest.approx((2.5 - result["lower_bound"]) / 2.5)
        assert result["gap_percent"] == pytest.approx(100.0 * result["gap"])
    # One summary line for both, the gap in percent of the cost.
    parsed = [SUMMARY.fullmatch(text) for text in (local_text, ray_text)]
    assert all(parsed), (local_text, ray_text)
    for found in parsed:
        cost, bound, gap = (float(found.group(k)) for k in ("cost", "bound", "gap"))
        assert gap == pytest.approx(100.0 * (cost - bound) / cost, abs=0.3)
        assert (cost, found.group("columns"), found.group("status")) == (
            2.5,
            "2",
            "search finished",
        )

    res = solve_on_ray(path, address="auto")
    assert isinstance(res, cft.Result)
    assert (res.cost, len(res.columns), res.status) == (2.5, 2, "search finished")
    assert res.gap == pytest.approx(0.2, abs=0.01)


# Runs of each worker in the test below: about 1.5 s each on this machine, so a worker
# killed when it starts is well inside them.
RUNS = 3


def _covers(path: Path, columns: tuple[int, ...]) -> bool:
    inst = cft.read(path)
    idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
    covered = {i for j in columns for i in idxs[begs[j] : begs[j + 1]]}
    return covered == set(range(len(inst.rows)))


@pytest.mark.ray
def test_a_killed_worker_leaves_the_others_result(capfd, ray_here, tmp_path):
    path = tmp_path / "scp-long.txt"
    write_instance(random_instance(200, 2000, 0.02, seed=5), path, "SCP")
    killed: list[tuple[int, int]] = []

    def kill_the_first_to_start(best: Incumbent) -> None:
        if not killed and best.workers:
            worker = min(best.workers)
            pid = best.workers[worker][1]
            os.kill(pid, signal.SIGKILL)
            killed.append((worker, pid))

    # Two one-thread workers on two CPUs, each making RUNS runs without a time limit:
    # the one killed as it starts is still in its first run.
    res = solve_on_ray(
        path,
        address="auto",
        threads=1,
        runs=RUNS,
        seed=1,
        verbose=1,
        progress=kill_the_first_to_start,
    )
    assert len(killed) == 1
    assert (res.status, res.lost_workers, res.runs, res.threads) == ("worker lost", 1, RUNS, 2)
    assert math.isfinite(res.cost)
    assert _covers(path, res.columns)
    assert res.lower_bound <= res.cost
    assert "worker lost, 1 worker(s) lost, " in summary_line(res)
    worker, pid = killed[0]
    assert f"Worker {worker} (pid {pid} on " in capfd.readouterr().err


@pytest.mark.ray
def test_ctrl_c_on_ray_raises_interrupted_with_the_best_cover(ray_here, tmp_path):
    path = tmp_path / "scp-stop.txt"
    write_instance(random_instance(200, 2000, 0.02, seed=6), path, "SCP")
    every_column = list(range(2000))

    def ctrl_c_once_a_worker_runs(best: Incumbent) -> None:
        if best.workers:
            raise KeyboardInterrupt

    with pytest.raises(cft.Interrupted) as caught:
        solve_on_ray(
            path,
            address="auto",
            time_limit=60,
            initial=every_column,
            progress=ctrl_c_once_a_worker_runs,
        )
    res = caught.value.result
    assert (res.status, res.interrupted, res.lost_workers) == ("interrupted", True, 0)
    assert res.cost <= sum(cft.read(path).costs)
    assert _covers(path, res.columns)


@pytest.mark.ray
def test_workers_that_cannot_start_leave_the_drivers_cover_at_the_limit(ray_here, tmp_path):
    # A placement group holds every CPU of the cluster, so no worker can start (as when
    # worker processes take longer to start than the time limit): the call still ends at
    # its limit, with the cover the driver makes itself.
    from ray.util.placement_group import placement_group, remove_placement_group

    path = tmp_path / "scp-held.txt"
    write_instance(random_instance(60, 400, 0.05, seed=8), path, "SCP")
    held = placement_group([{"CPU": 2}])
    ray_here.get(held.ready())
    try:
        res = solve_on_ray(path, address="auto", time_limit=0.5, seed=1)
    finally:
        remove_placement_group(held)
    assert (res.status, res.lost_workers) == ("time limit", 0)
    assert _covers(path, res.columns)
    assert res.cost == pytest.approx(sum(cft.read(path).costs[j] for j in res.columns))
    assert res.lower_bound <= res.cost


@pytest.mark.ray
def test_a_lost_task_gets_an_error_line_and_is_solved_on_resume(monkeypatch, ray_here, tmp_path):
    from ray.util.queue import Queue

    folder = tmp_path / "instances"
    folder.mkdir()
    # Every column covers both rows at cost 1: the bound proves the first cover at once.
    write_instance(random_instance(2, 4, 1.0, unit_costs=True, seed=1), folder / "a.txt", "SCP")
    # So many greedy calls per heuristic phase that this one runs until its worker dies.
    write_instance(random_instance(400, 8000, 0.02, seed=11), folder / "b-big.txt", "SCP")
    write_instance(random_instance(2, 4, 1.0, unit_costs=True, seed=2), folder / "c.txt", "SCP")
    started = Queue(actor_options={"num_cpus": 0})
    attempt = cluster._ray_attempt

    def reporting_attempt(name: str, data: bytes, where: str, options: Any) -> Any:
        started.put((name, os.getpid()))
        return attempt(name, data, where, options)

    monkeypatch.setattr(cluster, "_ray_attempt", reporting_attempt)
    out = tmp_path / "out"
    summaries: list[batch.BatchSummary] = []
    run = threading.Thread(
        target=lambda: summaries.append(
            batch.solve_batch(
                [folder], out, time_limit=60, heur_iters=10**9, ray="auto", progress=False
            )
        )
    )
    run.start()
    for _ in range(3):
        name, pid = started.get(timeout=120)
        if name == "b-big.txt":
            os.kill(pid, signal.SIGKILL)
            break
    run.join(timeout=120)
    assert not run.is_alive()
    monkeypatch.undo()
    (first,) = summaries
    assert (first.solved, first.failed) == (2, 1)
    lost = results(out)["b-big.txt"]
    assert (lost["status"], lost["lost"], lost["cost"]) == ("error", True, None)
    assert lost["error"].startswith("Ray task lost: ")
    assert not (out / "b-big.txt.sol").exists()

    # A resume keeps the settings; the big instance is made small so that it ends at once.
    write_instance(random_instance(2, 4, 1.0, unit_costs=True, seed=3), folder / "b-big.txt", "SCP")
    again = batch.solve_batch(
        [folder], out, time_limit=60, heur_iters=10**9, ray="auto", progress=False
    )
    assert [r["instance"] for r in again.records] == ["b-big.txt"]
    assert (again.solved, again.failed, again.skipped) == (1, 0, 2)
    redone = results(out)["b-big.txt"]
    assert (redone["error"], redone["lost"]) == (None, False)
    assert (out / "b-big.txt.sol").is_file()


def test_progress_off_a_terminal_is_whole_lines_even_with_tqdm(monkeypatch, capsys):
    # A bar that would be drawn if asked for: off a terminal (a log file, a pipe, here
    # pytest's capture) the batch must not ask.
    drawn: list[object] = []
    fake = types.ModuleType("tqdm")
    fake.tqdm = lambda **kwargs: drawn.append(kwargs)  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "tqdm", fake)
    from cft.distributed.results import Progress

    progress = Progress(2, enabled=True)
    record = {"instance": "a.txt", "cost": 3.0, "bound": 2.5, "status": "time limit", "time": 1.0}
    progress.update(record)
    progress.close()
    assert drawn == []
    assert capsys.readouterr().err == "[1/2] a.txt: cost 3, bound 2.5, time limit, 1.00s\n"
