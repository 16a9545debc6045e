"""`cft bench` end to end on two small generated instances, one second per run."""

from __future__ import annotations

import importlib.util
import json
import math
import re
import sys
import time
from pathlib import Path
from typing import Any

import pytest
from cft.bench import peers, runner
from cft.io.check import cover_error
from cft.io.generate import random_instance, write_instance

from cft import bench, cli, read

PEER = "highs" if importlib.util.find_spec("highspy") is not None else None
SOLVERS = ["cft", "cft-local"] + ([PEER] if PEER else [])
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def instances(tmp_path_factory: pytest.TempPathFactory) -> list[Path]:
    folder = tmp_path_factory.mktemp("instances")
    paths = []
    for k, (rows, cols) in enumerate([(30, 300), (40, 400)], start=1):
        path = folder / f"scpgen{k}.txt"
        write_instance(random_instance(rows, cols, 0.05, seed=k), path, "SCP")
        paths.append(path)
    return paths


@pytest.fixture(scope="module")
def first_run(instances: list[Path], tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, int]:
    """The command line run once into a fresh folder: its output folder and exit status."""
    out = tmp_path_factory.mktemp("bench")
    argv = ["bench", *map(str, instances), "--time-limit", "1", "--out", str(out)]
    argv += ["--solvers", ",".join(SOLVERS), "--no-progress", "--bks", str(out / "none.csv")]
    (out / "none.csv").write_text("file,best_known\n")
    return out, cli.main(argv)


def records(out: Path) -> list[dict[str, Any]]:
    return [json.loads(line) for line in (out / bench.RESULTS).read_text().splitlines()]


def test_every_run_is_recorded_checked_and_tabled(
    first_run: tuple[Path, int], instances: list[Path]
) -> None:
    out, status = first_run
    assert status == 0
    # The instances were given by absolute paths; the records name them relative to the
    # working folder, so committed results hold no machine's paths.
    for line in (out / bench.RESULTS).read_text().splitlines():
        assert '"/' not in line
    recs = records(out)
    assert sorted((r["name"], r["solver"]) for r in recs) == sorted(
        (p.stem, s) for p in instances for s in SOLVERS
    )
    table = (out / bench.TABLE).read_text()
    for rec, path in ((r, Path(r["path"])) for r in recs):
        assert rec["status"] == "ok", rec
        assert cover_error(read(path), rec["columns"], rec["value"]) is None
        assert 0 < rec["time_to_value"] <= rec["wall"]
        assert rec["overshoot"] == pytest.approx(rec["wall"] - 1.0)
        assert rec["rss_mb"] > 0
        assert rec["threads"] >= 1
        if rec["solver"] == "cft":
            assert rec["bound"] <= rec["value"] + 1e-6
        if rec["solver"] == "cft-local":  # the local search alone proves nothing
            assert rec["bound"] == 0.0
        # The table shows the value, its time and its bound in the solver's column.
        row = next(line for line in table.splitlines() if line.startswith(f"| {rec['name']} |"))
        cell = row.split(" | ")[2 + SOLVERS.index(rec["solver"])]
        assert f"{rec['value']:g}" in cell
        assert f"{rec['time_to_value']:.2f} s" in cell
        bound = "none" if rec["bound"] is None else f"{rec['bound']:.1f}"
        assert f"lb {bound}" in cell
        # A proof ends the run: its time is the run's, shown beside the time to the value.
        assert rec["proved"] == rec["solver_status"].lower().startswith("optimal")
        if rec["proved"]:
            assert rec["time_to_proof"] == rec["wall"]
            assert f"proved {rec['wall']:.2f} s" in cell
        else:
            assert rec["time_to_proof"] is None
            assert "proved" not in cell
    family_line = next(line for line in table.splitlines() if line.startswith("| scpgen | 2 |"))
    proved = {s: sum(r["proved"] for r in recs if r["solver"] == s) for s in SOLVERS}
    cells = family_line.split(" | ")[2:]
    for s in SOLVERS:
        assert f"proved {proved[s]}" in cells[SOLVERS.index(s)]
    if importlib.util.find_spec("matplotlib") is None:
        pytest.skip("matplotlib is not installed: no plots to check")
    for name in (bench.PROFILE_PNG, bench.GAPS_PNG):
        assert (out / name).read_bytes().startswith(PNG_SIGNATURE)


def test_resume_runs_only_what_is_missing_and_reads_best_known_values(
    first_run: tuple[Path, int], instances: list[Path], tmp_path: Path
) -> None:
    out = tmp_path / "resumed"
    out.mkdir()
    lines = (first_run[0] / bench.RESULTS).read_text().splitlines()
    # Records of older versions named instances by absolute paths: they still count.
    kept = [json.loads(line) for line in lines[:-1]]
    for rec in kept:
        rec["instance"] = rec["path"] = str(Path(rec["path"]).resolve())
    (out / bench.RESULTS).write_text("".join(json.dumps(rec) + "\n" for rec in kept))
    missing = json.loads(lines[-1])
    values = {r["name"]: r["value"] for r in map(json.loads, lines) if r["solver"] == "cft"}
    bks = tmp_path / "bks.csv"
    bks.write_text("file,best_known\n" + "".join(f"{p},{values[p.stem]}\n" for p in instances[:1]))

    def resume() -> bench.Report:
        return bench.run(
            instances, 1.0, solvers=SOLVERS, out=out, bks=bks, progress=False, say=lambda _: None
        )

    report = resume()
    assert report.new_runs == 1
    assert report.ok
    assert [(r["name"], r["solver"]) for r in records(out)[-1:]] == [
        (missing["name"], missing["solver"])
    ]
    assert resume().new_runs == 0
    assert len(records(out)) == len(lines)
    table = (out / bench.TABLE).read_text()
    first = instances[0].stem
    assert f"| {first} | {values[first]:g} |" in table
    assert "| scpgen | 2 | 1/1 · 0.00%" in table  # cft hits the one known value


def test_a_run_keeps_its_seed_and_proof_and_a_change_reruns_the_rows_that_take_them(
    first_run: tuple[Path, int], instances: list[Path], tmp_path: Path
) -> None:
    taken = {r["solver"]: (r["seed"], r["prove"]) for r in records(first_run[0])}
    # The search alone never proves; a MIP solver takes neither.
    assert taken == {"cft": (0, True), "cft-local": (0, None)} | (
        {PEER: (None, None)} if PEER else {}
    )
    out = tmp_path / "changed"
    out.mkdir()
    # Records written before runs kept these ran the defaults, and still count as such.
    kept = [r for r in records(first_run[0]) if r["path"] == records(first_run[0])[0]["path"]]
    for rec in kept:
        del rec["seed"], rec["prove"]
    (out / bench.RESULTS).write_text("".join(json.dumps(rec) + "\n" for rec in kept))

    def rerun(**settings: Any) -> list[tuple[Any, ...]]:
        before = len(records(out))
        bench.run(
            instances[:1],
            1.0,
            solvers=SOLVERS,
            out=out,
            progress=False,
            say=lambda _: None,
            **settings,
        )
        return [(r["solver"], r["seed"], r["prove"]) for r in records(out)[before:]]

    assert rerun() == []
    assert rerun(prove=False) == [("cft", 0, False)]
    assert rerun(seed=5, prove=False) == [("cft", 5, False), ("cft-local", 5, None)]
    with pytest.raises(
        bench.BenchError, match=r"^seed must be an integer in 0\.\.18446744073709551615, got -1$"
    ):
        rerun(seed=-1)


def test_best_known_values_are_found_beside_the_instances_from_any_folder(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # As the shared data keep them: bks.csv in the folder above the instances' folder.
    data = tmp_path / "data"
    (data / "scp").mkdir(parents=True)
    instance = data / "scp" / "scp41.txt"
    instance.write_text("1 1\n1\n1 1\n")
    (data / "bks.csv").write_text("file,best_known\nscp/scp41.txt,429\n")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    found = runner.default_bks([instance])
    assert found == data / "bks.csv"
    assert bench.read_bks(found) == {bench.record_path(instance): 429.0}
    # Beside the instance itself it is found too, and first.
    (data / "scp" / "bks.csv").write_text("file,best_known\nscp41.txt,430\n")
    assert bench.read_bks(runner.default_bks([instance])) == {bench.record_path(instance): 430.0}


def test_a_wrong_cover_fails_loudly_and_stays_out_of_the_table(
    instances: list[Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    def liar(request: dict[str, Any], log: Path, kill_at: float) -> Any:
        result = {"value": 1.0, "columns": [0], "bound": None, "time_to_value": 0.1}
        result |= {"ttv_source": "log", "threads": 1, "trace": [], "wall": 0.2, "rss_mb": 1.0}
        return result, 0.3, ""

    monkeypatch.setattr(runner, "_run_child", liar)
    said: list[str] = []
    report = bench.run(
        instances[:1], 1.0, solvers=["cft"], out=tmp_path, progress=False, say=said.append
    )
    assert not report.ok
    assert report.wrong == 1
    (rec,) = records(tmp_path)
    assert rec["status"] == "wrong"
    assert rec["value"] is None
    assert "is not covered" in rec["message"]
    assert any(line.startswith("WRONG: cft on") for line in said)
    assert "**WRONG**" in (tmp_path / bench.TABLE).read_text()


def test_missing_peers_are_skipped_and_bad_requests_refused(
    instances: list[Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(
        runner,
        "missing",
        lambda s: None if s in bench.CFT_SEARCH else f"{s} skipped: not installed",
    )
    monkeypatch.setattr(runner, "_run_child", lambda *_: (None, 5.0, "killed after 4 s"))
    said: list[str] = []
    report = bench.run(instances[:1], 1.0, out=tmp_path, progress=False, say=said.append)
    assert said[:3] == [f"{s} skipped: not installed" for s in ("highs", "scip", "cbc")]
    assert set(report.skipped_solvers) == {"highs", "scip", "cbc"}
    assert sorted(r["solver"] for r in report.records) == sorted(bench.CFT_SEARCH)
    for rec in report.records:
        assert rec["status"] == "killed"
        assert rec["value"] is None
        assert rec["overshoot"] == 4.0
        assert math.isclose(rec["wall"], 5.0)
    bad = ["bench", str(instances[0]), "--time-limit", "1", "--out", str(tmp_path)]
    assert cli.main([*bad, "--solvers", "cft,gurobi"]) == 2
    assert cli.main(["bench", str(tmp_path / "absent.txt"), "--time-limit", "1"]) == 2


FAKE_CBC = """#!{python}
import sys
from pathlib import Path
print({log!r}, flush=True)
Path(sys.argv[sys.argv.index("solu") + 1]).write_text({solution!r})
"""


@pytest.mark.parametrize(
    ("log", "solution", "expected"),
    [
        pytest.param(
            "Continuous objective value is 2.5 - 0.01 seconds\nCbc0010I best possible 2.5",
            "Stopped on time - objective value 2.5\n      0 x0  0.5  0\n      1 x1  0.5  0\n",
            (None, None, 2.5),
            id="stopped-before-any-cover: the LP point is no value",
        ),
        pytest.param(
            "Continuous objective value is 2.5 - 0.01 seconds\n"
            "Cbc0012I Integer solution of 4 found by feasibility pump after 0 iterations\n"
            "Cbc0004I Integer solution of 3 found after 10 iterations and 2 nodes\n"
            "Cbc0010I After 9 nodes, 1 on tree, 3 best solution, best possible 2.75",
            "Stopped on time - objective value 3\n      0 x0  1  0\n      2 x2  1  0\n",
            (3.0, [0, 2], 2.75),
            id="stopped-with-a-cover: its columns and the best bound",
        ),
        pytest.param(
            "Continuous objective value is 2.5 - 0.01 seconds\n"
            "Cbc0012I Integer solution of 3 found by RINS after 1 iterations\n"
            "Result - Optimal solution found\n",
            "Optimal - objective value 3\n      0 x0  1  0\n      2 x2  1  0\n",
            (3.0, [0, 2], 3.0),
            id="optimal: the bound is the value",
        ),
        pytest.param(
            "Cbc0012I Integer solution of 5 found by trivial after 0 iterations",
            "Stopped on time - objective value 5\n      0 x0  1  0\n      1 x1  1  0\n",
            (5.0, [0, 1], None),
            id="root-LP-unfinished: no bound",
        ),
    ],
)
def test_cbc_results_are_read_from_its_log_and_solution_file(
    log: str,
    solution: str,
    expected: tuple[float | None, list[int] | None, float | None],
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    fake = tmp_path / "cbc"
    fake.write_text(FAKE_CBC.format(python=sys.executable, log=log, solution=solution))
    fake.chmod(0o755)
    monkeypatch.setattr(peers, "_cbc_binary", lambda: str(fake))
    out = peers.solve_cbc(tmp_path / "model.mps", 10.0, 1, time.perf_counter())
    assert (out["value"], out["columns"], out["bound"]) == expected
    assert [v for _, v in out["trace"]] == [
        float(v) for v in re.findall(r"Integer solution of (\d+)", log)
    ]


def test_an_unreadable_instance_fails_alone_and_the_rest_run(
    instances: list[Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    bad = tmp_path / "scpbad.txt"
    bad.write_text("2 2\n1 x\n")
    ran: list[str] = []

    def child(request: dict[str, Any], log: Path, kill_at: float) -> Any:
        ran.append(Path(request["path"]).name)
        return None, 0.1, "exit status 1: stopped"

    monkeypatch.setattr(runner, "_run_child", child)
    out = tmp_path / "out"
    argv = ["bench", str(instances[0]), str(bad), str(instances[1]), "--time-limit", "1"]
    argv += ["--solvers", "cft", "--repeat", "2", "--no-progress", "--out", str(out)]
    assert cli.main(argv) == 1
    assert ran == [instances[0].name] * 2 + [instances[1].name] * 2
    # Only runs go to the results, so the mended file runs when the bench is resumed.
    assert [r["name"] for r in records(out)] == ["scpgen1"] * 2 + ["scpgen2"] * 2
    table = (out / bench.TABLE).read_text()
    assert "| scpbad | none | error |" in table
    assert "| scpbad | not run |" in table

    said: list[str] = []
    report = bench.run(
        [instances[0], bad], 1.0, solvers=["cft"], out=out, progress=False, say=said.append
    )
    assert not report.ok
    assert list(report.unreadable) == [bench.record_path(bad)]
    failed = [r for r in report.records if r["name"] == "scpbad"]
    assert [r["status"] for r in failed] == ["error"]
    assert failed[0]["message"].startswith("cannot read the instance: ")
    assert any(line.startswith(f"FAILED: {bench.record_path(bad)}: ") for line in said)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        pytest.param("name,value\na,1\n", "line 1 names no 'file' and no 'best_known'", id="head"),
        pytest.param("file,best_known\nscpgen1.txt,12x\n", ":2: the best known value '12x'"),
        pytest.param("file,best_known\nscpgen1.txt,inf\n", ":2: the best known value 'inf'"),
        pytest.param("file,best_known\n,12\n", ":2: no file named", id="no-file"),
        pytest.param(
            "file,best_known\nscpgen1.txt,1\nscpgen1.txt,2\n", ":3: scpgen1.txt is named twice"
        ),
    ],
)
def test_a_malformed_best_known_file_is_refused_before_any_run(
    instances: list[Path], tmp_path: Path, monkeypatch: pytest.MonkeyPatch, text: str, message: str
) -> None:
    bks = instances[0].parent / "bks.csv"
    bks.write_text(text)
    monkeypatch.setattr(runner, "_run_child", lambda *_: pytest.fail("a run started"))
    try:
        with pytest.raises(bench.BenchError, match=re.escape(message)):
            bench.run(instances, 1.0, solvers=["cft"], out=tmp_path, progress=False)
    finally:
        bks.unlink()
    # An empty value is an unknown one.
    bks = tmp_path / "ok.csv"
    bks.write_text("file,best_known,status\nscpgen1.txt,,unverified\n")
    assert bench.read_bks(bks) == {}


def test_records_name_an_instance_through_the_link_it_was_given_by(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    real = tmp_path / "disk" / "deep" / "data"
    real.mkdir(parents=True)
    (real / "scp41.txt").write_text("1 1\n1\n1 1\n")
    project = tmp_path / "project"
    project.mkdir()
    (project / "data").symlink_to(real)
    monkeypatch.chdir(project)
    assert bench.record_path("data/scp41.txt") == "data/scp41.txt"
    assert bench.record_path(project / "data" / "./scp41.txt") == "data/scp41.txt"
    assert bench.record_path(Path("data/../data/scp41.txt")) == "data/scp41.txt"
