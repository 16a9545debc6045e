"""cft.solve and cft solve on the portfolio: the one-worker equality with run, the result's
fields, one clock from the call, the log sink and the status lines."""

from __future__ import annotations

import contextlib
import io
import json
import random
import time

import pytest
from cft.cli import main
from cft.io.generate import random_instance as generate
from cft.io.generate import write_instance
from conftest import SHARED_DATA, build_instance

import cft
from cft import _bindings as b


def random_instance(seed: int, nrows: int, ncols: int, max_cost: int) -> b.Instance:
    rng = random.Random(seed)
    cols = [sorted(rng.sample(range(nrows), rng.randint(1, 6))) for _ in range(ncols)]
    covered = {r for col in cols for r in col}
    cols += [[r] for r in range(nrows) if r not in covered]
    return build_instance(cols, [float(rng.randint(1, max_cost)) for _ in cols])


def quiet_run(inst: b.Instance) -> b.CftResult:
    env = b.Environment()
    env.verbose = 0
    return b.run(env, inst, b.Solution())


def shared(name: str) -> str:
    path = SHARED_DATA / name
    if not path.is_file():
        pytest.skip(f"no shared data at {path}")
    return str(path)


@pytest.mark.parametrize(
    "load",
    [
        pytest.param(lambda: random_instance(1, 100, 900, 40), id="generated"),
        pytest.param(lambda: cft.read(shared("scp/scp41.txt")), id="scp41"),
    ],
)
def test_one_worker_with_seed_zero_returns_what_run_returns(load):
    inst = load()
    ref = quiet_run(inst)
    res = cft.solve(inst, threads=1, seed=0, search="lagrangian", prove=False)
    assert res.columns == tuple(sorted(ref.sol.idxs))
    assert res.cost == ref.sol.cost
    assert (res.runs, res.threads, res.seed) == (1, 1, 0)
    assert res.status in {"optimal", "search finished"}
    assert 0.0 <= res.lower_bound <= res.cost
    assert res.gap == pytest.approx((res.cost - res.lower_bound) / res.cost)
    assert 0.0 <= res.read_time <= res.best_time <= res.time


def test_one_row_of_eight_columns_gives_the_cost_zero_column_with_bound_zero():
    # Before every phase priced, the core never saw the last column and the bound was
    # the float minimum.
    pairs = [([0], c) for c in (1.0, 2.0, 2.0, 1.0, 2.0, 2.0, 1.0, 0.0)]
    res = cft.solve(pairs, threads=1)
    assert res.columns == (7,)
    assert (res.cost, res.lower_bound, res.gap, res.status) == (0.0, 0.0, 0.0, "optimal")
    ref = quiet_run(build_instance([c for c, _ in pairs], [x for _, x in pairs]))
    assert (ref.sol.idxs, ref.sol.cost, ref.dual.cost) == ([7], 0.0, 0.0)


def test_several_workers_restart_under_a_time_limit_and_share_the_best():
    # Unit costs on random rows leave a gap that the bound does not close. A time limit
    # no run reaches: each worker makes the runs asked for.
    inst = random_instance(2, 80, 700, 1)
    res = cft.solve(inst, threads=2, time_limit=600, runs=3, heur_iters=5, seed=3, prove=False)
    assert res.status == "search finished"
    assert (res.threads, res.runs, res.seed) == (2, 6, 3)
    assert res.best_time <= res.time
    short = cft.solve(inst, threads=2, time_limit=0.3, heur_iters=5, seed=3, prove=False)
    assert short.status == "time limit"
    assert short.time >= 0.3
    assert short.runs >= 1


def test_the_time_limit_counts_from_the_callers_start():
    inst = random_instance(3, 100, 1000, 100)
    res = cft.solve(inst, threads=2, time_limit=0.5, started=time.monotonic() - 2.0)
    # Reading took longer than the limit: one short run still gives a cover.
    assert res.status == "time limit"
    assert res.runs == 1
    assert res.read_time >= 2.0
    assert res.time >= res.read_time
    assert res.columns


def test_progress_lines_go_through_python(capfd):
    inst = random_instance(4, 60, 500, 30)
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        cft.solve(inst, threads=1, verbose=3)
    assert "3PHS> Best solution" in buffer.getvalue()
    lines: list[str] = []
    cft.solve(inst, threads=1, verbose=3, log=lines.append)
    assert any(line.startswith("3PHS> Best solution") for line in lines)
    # Each line without its newline, and no blank spacer lines, as logging wants them.
    assert all(line.strip() and "\n" not in line for line in lines)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("search", ["both", "lagrangian", "local"])
def test_every_search_mode_repeats_its_cover_for_a_seed_without_a_time_limit(search):
    inst = random_instance(4, 120, 1000, 30)
    first = cft.solve(inst, threads=1, seed=3, search=search, prove=False)
    again = cft.solve(inst, threads=1, seed=3, search=search, prove=False)
    assert (first.columns, first.cost, first.lower_bound) == (
        again.columns,
        again.cost,
        again.lower_bound,
    )
    assert first.status in {"optimal", "search finished"}
    idxs, begs = inst.cols.idxs, inst.cols.begs
    rows = [set(idxs[begs[j] : begs[j + 1]]) for j in first.columns]
    assert set().union(*rows) == set(range(len(inst.rows)))
    assert first.cost == sum(inst.costs[j] for j in first.columns)
    # Only the Lagrangian search gives a bound.
    assert (first.lower_bound > 0) == (search != "local")


def test_an_unknown_search_mode_is_refused_by_the_api_and_the_cli(capfd, tmp_path):
    with pytest.raises(cft.SettingError, match=r"^search must be one of both, lagrangian, local"):
        cft.solve([([0], 1.0)], search="tabu")
    path = tmp_path / "scp-small.txt"
    write_instance(generate(30, 200, 0.05, seed=2), path, "SCP")
    assert main(["solve", str(path), "--search", "tabu"]) == 2
    capfd.readouterr()
    assert (
        main(["solve", str(path), "--json", "--search", "local", "--runs", "1", "--no-prove"]) == 0
    )
    result = json.loads(capfd.readouterr().out)
    assert result["settings"]["search"] == "local"
    assert result["lower_bound"] == 0.0


@pytest.mark.parametrize(("name", "value"), [("threads", -1), ("threads", 2.5), ("runs", -2)])
def test_bad_portfolio_settings_name_themselves(name, value):
    with pytest.raises(cft.SettingError, match=f"^{name} must be an integer"):
        cft.solve([([0], 1.0)], **{name: value})


def test_cli_reports_status_and_portfolio_fields(capfd, tmp_path):
    path = tmp_path / "scp-small.txt"
    write_instance(generate(60, 500, 0.05, seed=5), path, "SCP")

    code = main(["solve", str(path), "--json", "--threads", "2", "--seed", "7", "--runs", "2"])
    out, err = capfd.readouterr()
    assert code == 0
    assert err == ""
    result = json.loads(out)
    assert result["status"] in {"optimal", "search finished"}
    assert (result["threads"], result["seed"]) == (2, 7)
    assert 1 <= result["runs"] <= 4
    assert result["gap_percent"] == pytest.approx(result["gap"] * 100)
    assert 0 <= result["read_time"] <= result["best_time"] <= result["time"]
    assert result["settings"]["threads"] == 2

    code = main(["solve", str(path), "--threads", "1", "--verbose", "3"])
    out, err = capfd.readouterr()
    assert code == 0
    # Progress and status on standard error; the summary alone on standard output.
    assert "3PHS> Best solution" in err
    assert "3PHS>" not in out
    assert err.splitlines()[-1].startswith("Stopped: ")
    assert out.splitlines()[-1].startswith("Cost ")
