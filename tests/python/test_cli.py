"""The command line as a user drives it: solve, write, feed back, check, and the errors."""

from __future__ import annotations

import gzip
import importlib.metadata
import importlib.util
import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
from cft.cli import build_parser, main
from cft.cli import common as cli_common
from cft.cli import generate as cli_generate
from cft.io.check import cover_error
from cft.io.generate import random_instance, write_instance
from cft.solver import api
from conftest import SHARED_DATA as SHARED
from conftest import run_cli

import cft


def test_solve_write_feed_back_and_check(capfd, scp_file, tmp_path):
    sol = tmp_path / "sol.txt"
    code, out, err = run_cli(
        capfd, "solve", str(scp_file), "--output", str(sol), "--verbose", "2", "--threads", "1"
    )
    assert code == 0
    assert "REFN>" in err  # progress on standard error, the summary on standard output
    assert out.splitlines()[-1].startswith("Cost ")
    cost = float(sol.read_text().split()[0])

    code, out, _ = run_cli(capfd, "check", str(scp_file), str(sol))
    assert (code, out.startswith("OK: ")) == (0, True)

    code, out, _ = run_cli(capfd, "solve", str(scp_file), "--initsol", str(sol), "--json")
    assert code == 0
    result = json.loads(out)
    assert result["cost"] <= cost
    assert result["settings"]["format"] == "scp"
    assert result["lower_bound"] <= result["cost"] + 1e-3


@pytest.mark.parametrize(
    ("text", "verdict"),
    [
        pytest.param("{cost} {cols}", "OK: ", id="valid"),
        pytest.param("{cost} {first}", "WRONG: row ", id="not-a-cover"),
        pytest.param("{wrong} {cols}", "WRONG: stated cost ", id="cost-mismatch"),
        pytest.param("{cost} {cols} 99999", "WRONG: column 99999 does not exist", id="bad-column"),
    ],
)
def test_check_verdicts(capfd, scp_file, tmp_path, text, verdict):
    sol = tmp_path / "sol.txt"
    assert run_cli(capfd, "solve", str(scp_file), "--output", str(sol), "--verbose", "0")[0] == 0
    tokens = sol.read_text().split()
    cost, cols = float(tokens[0]), tokens[1:]
    bad = tmp_path / "bad.txt"
    bad.write_text(
        text.format(cost=cost, cols=" ".join(cols), first=cols[0], wrong=cost + 5) + "\n"
    )
    code, out, _ = run_cli(capfd, "check", str(scp_file), str(bad))
    assert out.startswith(verdict)
    assert code == (0 if verdict == "OK: " else 1)


def test_generate_is_deterministic_and_valid(capfd, tmp_path):
    paths = [tmp_path / f"g{i}.txt" for i in range(3)]
    for path, seed in zip(paths, ["7", "7", "8"], strict=True):
        args = ["generate", "--rows", "50", "--cols", "300", "--seed", seed, "-o", str(path)]
        assert run_cli(capfd, *args, "--format", "rail")[0] == 0
    assert paths[0].read_text() == paths[1].read_text()
    assert paths[0].read_text() != paths[2].read_text()
    inst = random_instance(50, 300, 0.05, seed=1)
    cover = [0] * 50
    for col in inst.columns:
        assert col  # every column covers a row
        for r in col:
            cover[r] += 1
    assert min(cover) >= 2
    nnz = sum(len(c) for c in inst.columns)
    assert nnz == round(0.05 * 50 * 300)


def test_gzip_and_content_inference(capfd, tmp_path):
    inst = random_instance(20, 60, 0.2, seed=5)
    plain = tmp_path / "instance.txt"
    write_instance(inst, plain, "RAIL")
    packed = tmp_path / "instance.dat.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    outs = []
    for path in (plain, packed):
        code, out, _ = run_cli(capfd, "solve", str(path), "--json")
        assert code == 0
        outs.append(json.loads(out))
        assert outs[-1]["settings"]["format"] == "rail"
    assert outs[0]["cost"] == outs[1]["cost"]


# Files that every reader refuses or that no solver run may take, with what the one
# error line must say.
BAD_FILES = {
    "ambiguous.txt": "3 1\n1 1 1\n",  # one column that RAIL, SCP and CVRP all read
    "rows2g.txt": "2147483648 2\n1 1 1\n1 1 2147483648\n",
    "negative.txt": "-5 3\n1 1 1\n",
    "badtoken.txt": "3 2\n1 2 1 2\n1 1 x\n",
    "huge.txt": "2 2\n1 1 99999999999999999999\n1 1 2\n",
    "uncovered.txt": "3 2\n1 1 1\n1 1 2\n",
    "mixed.mps": "NAME m\nROWS\n N obj\n L c1\n E c2\nCOLUMNS\n x obj 1 c1 2\n"
    " x c2 5\n y obj 1 c1 7\nRHS\n rhs c1 4 c2 3\nENDATA\n",
    "coef.mps": "ROWS\n N obj\n G c1\nCOLUMNS\n x obj 1 c1 2\nRHS\n rhs c1 1\nENDATA\n",
    "rhs.mps": "ROWS\n N obj\n G c1\nCOLUMNS\n x obj 1 c1 1\nRHS\n rhs c1 4\nENDATA\n",
    "norhs.mps": "ROWS\n N obj\n G c1\nCOLUMNS\n x obj 1 c1 1\nENDATA\n",
    "negcost.mps": "ROWS\n N obj\n G c1\nCOLUMNS\n x obj -1 c1 1\nRHS\n r c1 1\nENDATA\n",
    "bound.mps": "ROWS\n N obj\n G c1\nCOLUMNS\n x obj 1 c1 1\nRHS\n r c1 1\n"
    "BOUNDS\n UP b x 3\nENDATA\n",
    # Solution files.
    "word.sol": "x 1 2\n",
    "short.sol": "1 0\n",
    "far.sol": "1 99999\n",
}


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        pytest.param(["solve", "missing.txt"], "no such file: missing.txt", id="missing-file"),
        pytest.param(["solve", "{scp}", "--format", "xml"], "invalid choice", id="bad-format"),
        pytest.param(
            ["solve", "{scp}", "--time-limit", "-1"],
            "--time-limit must be a number at least 0, got -1",
            id="bad-limit",
        ),
        pytest.param(
            ["solve", "{scp}", "--alpha", "abc"],
            "--alpha must be a number greater than 1, got 'abc'",
            id="bad-float",
        ),
        pytest.param(
            ["solve", "{scp}", "--epsilon", "-3"],
            "--epsilon must be a number at least 0, got -3",
            id="epsilon",
        ),
        pytest.param(
            ["solve", "{scp}", "--beta", "0"],
            "--beta must be a number greater than 0, got 0",
            id="beta",
        ),
        pytest.param(
            ["solve", "{scp}", "--heur-iters", "0"],
            "--heur-iters must be an integer in 1..18446744073709551615, got 0",
            id="heur-iters",
        ),
        pytest.param(
            ["solve", "{scp}", "--verbose", "9"],
            "--verbose must be an integer in 0..5, got 9",
            id="verbose",
        ),
        pytest.param(
            ["solve", "{scp}", "--seed", "-1"],
            "--seed must be an integer in 0..18446744073709551615",
            id="seed",
        ),
        pytest.param(["solve", "{scp}", "--format", "rail"], "scp-small.txt:", id="wrong-format"),
        pytest.param(["solve", "{tmp}/ambiguous.txt"], "pass --format", id="ambiguous"),
        pytest.param(
            ["solve", "{tmp}/rows2g.txt"],
            "2147483648 rows; the solver supports at most 2147483647",
            id="rows-rail",
        ),
        pytest.param(
            ["solve", "{tmp}/rows2g.txt", "--format", "scp"],
            "2147483648 rows; the solver supports at most 2147483647",
            id="rows-scp",
        ),
        pytest.param(
            ["solve", "{tmp}/negative.txt", "--format", "scp"],
            "negative.txt:1: the numbers of rows and columns cannot be negative",
            id="negative-count",
        ),
        pytest.param(
            ["solve", "{tmp}/badtoken.txt", "--format", "rail"],
            "badtoken.txt:3: row 'x' is not an integer",
            id="line-number",
        ),
        pytest.param(
            ["solve", "{tmp}/huge.txt"],
            "huge.txt:2: row '99999999999999999999' is out of range",
            id="huge-integer",
        ),
        pytest.param(
            ["solve", "{tmp}/uncovered.txt", "--format", "rail"], "row 3 of", id="uncovered-1-based"
        ),
        pytest.param(
            ["solve", "{tmp}/mixed.mps"], "mixed.mps:4: row 'c1' is of type L", id="mps-l-row"
        ),
        pytest.param(
            ["solve", "{tmp}/coef.mps"], "column 'x' has coefficient 2 in row 'c1'", id="mps-coef"
        ),
        pytest.param(["solve", "{tmp}/rhs.mps"], "row 'c1' has right-hand side 4", id="mps-rhs"),
        pytest.param(
            ["solve", "{tmp}/norhs.mps"], "row 'c1' has right-hand side 0", id="mps-no-rhs"
        ),
        pytest.param(["solve", "{tmp}/negcost.mps"], "column 'x' has cost -1", id="mps-cost"),
        pytest.param(["solve", "{tmp}/bound.mps"], "column 'x' has the bound UP 3", id="mps-bound"),
        pytest.param(
            ["solve", "{scp}", "--initsol", "nope.sol"], "no such file", id="missing-initsol"
        ),
        pytest.param(
            ["solve", "{scp}", "--output", "{tmp}/no/x.sol"], "no folder", id="output-folder"
        ),
        pytest.param(["check", "{scp}", "nope.sol"], "no such file", id="check-missing"),
        pytest.param(
            ["check", "{scp}", "{tmp}/word.sol"], "word.sol:1: the cost 'x' is not", id="check-cost"
        ),
        pytest.param(
            ["solve", "{scp}", "--initsol", "{tmp}/word.sol"], "word.sol:1: the cost", id="initsol"
        ),
        pytest.param(
            ["solve", "{scp}", "--initsol", "{tmp}/short.sol"],
            "short.sol: row 1 is not covered by the 1 columns",
            id="init-not-a-cover",
        ),
        pytest.param(
            ["solve", "{scp}", "--initsol", "{tmp}/far.sol"],
            "far.sol: column 99999 does not exist",
            id="init-no-column",
        ),
        pytest.param(["generate", "--rows", "0", "-o", "{tmp}/x"], "rows must", id="generate-rows"),
        pytest.param(
            ["generate", "--density", "2", "-o", "{tmp}/x"], "density must", id="generate-density"
        ),
        pytest.param(["bogus"], "invalid choice", id="bad-command"),
    ],
)
def test_bad_input_gives_one_line_and_status_2(capfd, scp_file, tmp_path, argv, message):
    for name, text in BAD_FILES.items():
        (tmp_path / name).write_text(text)
    argv = [a.format(scp=scp_file, tmp=tmp_path) for a in argv]
    code, _, err = run_cli(capfd, *argv)
    assert code == 2
    lines = err.strip().splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("cft: error: ")
    assert message in lines[0]
    assert not (tmp_path / "no").exists()


def _cft(*args: str) -> list[str]:
    return [sys.executable, "-m", "cft", *args]


def test_demo_runs_as_a_module():
    proc = subprocess.run(
        _cft("demo", "--time-limit", "2", "--verbose", "0"),
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[-1].startswith("Cost ")


def test_ctrl_c_returns_the_best_solution_so_far(tmp_path):
    path = tmp_path / "scp-big.txt"
    write_instance(random_instance(400, 8000, 0.02, seed=11), path, "SCP")
    sol = tmp_path / "sol.txt"
    # So many greedy calls per heuristic phase that the search cannot end by its own rules
    # before the signal arrives, however fast the machine.
    args = ["--time-limit", "600", "--heur-iters", "1000000000", "--verbose", "2"]
    proc = subprocess.Popen(
        _cft("solve", str(path), *args, "--output", str(sol)),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # Wait until the search has a cover: the status line (written from within the solve,
    # where Ctrl-C stops the search) shows its cost.
    assert proc.stderr is not None
    for line in proc.stderr:
        if "  best " in line:
            break
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    assert out.splitlines()[-1].startswith("Interrupted. Cost ")
    check = subprocess.run(
        _cft("check", str(path), str(sol)), capture_output=True, text=True, timeout=60, check=False
    )
    assert check.returncode == 0, check.stdout


@pytest.mark.skipif(not SHARED.is_dir(), reason="benchmark data not present")
@pytest.mark.parametrize("name", ["scp/scp41", "rail/rail507"])
def test_solves_benchmark_files(capfd, name):
    candidates = sorted((SHARED / Path(name).parent).glob(Path(name).name + "*"))
    if not candidates:
        pytest.skip(f"{name} not present")
    code, out, _ = run_cli(capfd, "solve", str(candidates[0]), "--time-limit", "1", "--json")
    assert code == 0
    assert json.loads(out)["columns"]


GOOD_MPS = """NAME cover
ROWS
 N obj
 N spare
 G c1
 G c2
COLUMNS
    MARKER                 'MARKER'                 'INTORG'
 x obj 4 c1 1
 x c2 1 spare 9
 y obj 1 c1 1
 z obj 1 c2 1
    MARKER                 'MARKER'                 'INTEND'
RHS
 rhs c1 1 c2 1
BOUNDS
 UP bnd x 1
 BV bnd y
ENDATA
"""


@pytest.mark.parametrize(
    ("name", "text", "fmt", "columns"),
    [
        # A free row besides the objective is ignored, markers and 0-1 bounds are fine.
        pytest.param("model.mps", GOOD_MPS, "mps", [1, 2], id="mps-free-row"),
        # A row's count and its columns on one line, as many files outside the library do.
        pytest.param("one-line.txt", "2 3\n5 1 1\n2 1 2\n2 2 3\n", "scp", [1], id="scp-one-line"),
        pytest.param("scp-mixed.txt", "2 3\n5 1\n1\n2\n1 2\n2 2\n3\n", "scp", [1], id="scp-split"),
    ],
)
def test_files_that_read_and_solve(capfd, tmp_path, name, text, fmt, columns):
    path = tmp_path / name
    path.write_text(text)
    code, out, err = run_cli(capfd, "solve", str(path), "--json")
    assert code == 0, err
    result = json.loads(out)
    assert (result["settings"]["format"], result["columns"]) == (fmt, columns)


def test_renamed_files_are_told_by_their_content(capfd, tmp_path):
    inst = random_instance(40, 300, 0.05, seed=2)
    for name, fmt in (("myrail.txt", "RAIL"), ("inst41.txt", "SCP"), ("r507.dat.gz", "RAIL")):
        path = tmp_path / name
        write_instance(inst, path, fmt)
        code, out, err = run_cli(
            capfd, "solve", str(path), "--json", "--time-limit", "5", "--runs", "1"
        )
        assert code == 0, err
        assert json.loads(out)["settings"]["format"] == fmt.lower(), name


def test_generate_writes_gzip_and_shows_progress(capfd, tmp_path):
    path = tmp_path / "g.txt.gz"
    code, out, err = run_cli(capfd, "generate", "--rows", "30", "--cols", "200", "-o", str(path))
    assert code == 0
    assert path.read_bytes()[:2] == b"\x1f\x8b"
    assert "writing: 100%" in err
    assert out.startswith(f"Wrote {path}")
    code, out, _ = run_cli(capfd, "solve", str(path), "--json")
    assert code == 0
    assert json.loads(out)["settings"]["format"] == "scp"


def test_check_recomputes_costs_in_double_precision(capfd, tmp_path):
    path = tmp_path / "rail-big-costs.txt"
    path.write_text("2 2\n16777217 1 1\n1 1 2\n")
    sol = tmp_path / "sol.txt"
    code, _, err = run_cli(capfd, "solve", str(path), "--verbose", "0", "--output", str(sol))
    assert code == 0
    assert "16777217.0 is held as 16777216.0" in err
    assert err.count("warning") == 1
    code, out, _ = run_cli(capfd, "check", str(path), str(sol))
    assert code == 0
    # The cost a solve states is the exact sum of the held costs (16777216 + 1), not their
    # float sum (16777216); it differs from the file's costs only by what holding them did.
    assert "at cost 16777218.0" in out
    assert "the stated cost 16777217.0 differs by 1 through the solver's single-precision" in out


def test_a_cost_of_the_largest_float_round_trips(capfd, tmp_path):
    path = tmp_path / "rail-max.txt"
    path.write_text("1 1\n3.4028234e38 1 1\n")
    sol = tmp_path / "max.sol"
    assert run_cli(capfd, "solve", str(path), "--verbose", "0", "--output", str(sol))[0] == 0
    code, out, err = run_cli(capfd, "solve", str(path), "--initsol", str(sol), "--json")
    assert code == 0, err
    assert json.loads(out)["cost"] == 3.4028234663852886e38
    # Written by others: just above the largest float rounds to it.
    sol.write_text("3.40282347e38 0\n")
    assert run_cli(capfd, "solve", str(path), "--initsol", str(sol), "--verbose", "0")[0] == 0


@pytest.mark.parametrize("flags", [[], ["--no-prove"]], ids=["with-proof", "search-alone"])
def test_a_cover_beyond_single_precision_reads_back(capfd, tmp_path, flags):
    # Two columns of 3.4e38: their sum is beyond single precision, not beyond double.
    path = tmp_path / "rail-huge.txt"
    path.write_text("2 2\n3.4e38 1 1\n3.4e38 1 2\n")
    exact = 2 * float(np.float32(3.4e38))
    sol, again = tmp_path / "huge.sol", tmp_path / "again.sol"
    code, out, err = run_cli(capfd, "solve", str(path), "--json", "--output", str(sol), *flags)
    assert code == 0, err
    assert json.loads(out)["cost"] == exact
    assert float(sol.read_text().split()[0]) == exact
    argv = ["solve", str(path), "--initsol", str(sol), "--json", "--output", str(again), *flags]
    code, out, err = run_cli(capfd, *argv)
    assert code == 0, err
    assert json.loads(out)["cost"] == exact
    assert again.read_text() == sol.read_text()
    assert run_cli(capfd, "check", str(path), str(sol))[0] == 0
    # A wrong stated cost is named with its file and the cost the search starts from.
    sol.write_text("1 0 1\n")
    code, _, err = run_cli(capfd, *argv)
    assert code == 0, err
    (line,) = [x for x in err.splitlines() if "stated cost" in x]
    assert line.startswith(f"cft: warning: {sol}: stated cost 1.0 but the columns cost ")
    assert line.endswith(f"the search starts from cost {exact!r}")


def test_the_demo_takes_the_settings_of_a_solve(capfd):
    argv = ["demo", "--threads", "1", "--seed", "4", "--time-limit", "1", "--no-prove"]
    code, out, err = run_cli(capfd, *argv, "--runs", "1")
    assert code == 0
    lines = out.splitlines()
    assert lines[0].startswith("Demo: a random instance of 200 rows and 2000 columns (")
    assert "seed 4), time limit 1s." in lines[0]
    assert lines[-1].startswith("Cost ")
    (stopped,) = [x for x in err.splitlines() if x.startswith("Stopped: ")]
    assert stopped.endswith("in 1 run(s) on 1 thread(s), seed 4")


def test_solve_without_an_instance_applies_the_flags(capfd, tmp_path):
    sol = tmp_path / "demo.sol"
    code, out, err = run_cli(
        capfd, "solve", "--json", "--time-limit", "1", "--output", str(sol), "--seed", "3"
    )
    assert code == 0, err
    # No limit at all is "none" in the JSON, never a number JSON cannot hold.
    code, unlimited, err = run_cli(capfd, "solve", "--json", "--time-limit", "inf")
    assert json.loads(unlimited)["settings"]["time_limit"] is None
    assert code == 0, err
    result = json.loads(out)  # the JSON alone: the demo's line goes to standard error
    assert result["settings"]["time_limit"] == 1.0
    assert result["settings"]["seed"] == 3
    assert sol.read_text().split()[1:] == [str(j) for j in result["columns"]]
    assert result["columns"] == sorted(result["columns"])


def test_version_and_help_tell_every_default(capsys):
    with pytest.raises(SystemExit):
        main(["--version"])
    # The version of the installed distribution, which is not PyPI's unrelated `cft`.
    assert capsys.readouterr().out == f"cft {importlib.metadata.version('cft-setcover')}\n"
    parser = build_parser()
    subparsers = next(a for a in parser._actions if a.dest == "command").choices
    for name, sub in subparsers.items():
        for action in sub._actions:
            if action.dest == "help":
                continue
            assert action.help, (name, action.dest)
            assert "default" in action.help or action.required, (name, action.dest)


def test_a_closed_standard_output_loses_nothing(scp_file, tmp_path):
    sol = tmp_path / "p.sol"
    proc = subprocess.Popen(
        _cft("solve", str(scp_file), "--verbose", "2", "--output", str(sol)),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert proc.stdout is not None
    proc.stdout.close()  # as `| head -0` would
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert b"Broken pipe" not in err
    assert sol.read_text().split()


def test_ctrl_c_during_generate_exits_130_quietly(tmp_path):
    path = tmp_path / "huge.txt"
    proc = subprocess.Popen(
        _cft(
            "generate", "--rows", "2000", "--cols", "200000", "--density", "0.005", "-o", str(path)
        ),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    assert proc.stderr is not None
    # The first line tells that drawing is done and writing (about 10 MB) begins.
    proc.stderr.readline()
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 130
    assert "Traceback" not in err
    assert list(tmp_path.iterdir()) == []  # neither the file nor a temporary one


LOOP = """
import sys
import threading
import cft
from cft.io.generate import random_instance, write_instance
from pathlib import Path

path = Path(sys.argv[1])
write_instance(random_instance(400, 8000, 0.02, seed=11), path, "SCP")


def searching(p):
    # Said once the search has a cover, from within the solve, where Ctrl-C stops it.
    if p.has_cover and not said:
        said.append(1)
        print("searching", i, flush=True)


try:
    for i in range(1000):
        said = []
        cft.solve(path, time_limit=600, heur_iters=10**9, progress=searching)
except cft.Interrupted as stop:
    print("stopped", i, stop.result.cost, len(stop.result.columns), stop.result.interrupted)
"""


def test_ctrl_c_stops_a_loop_of_solves_with_the_best_result(tmp_path):
    proc = subprocess.Popen(
        [sys.executable, "-c", LOOP, str(tmp_path / "scp-big.txt")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    assert proc.stdout is not None
    assert proc.stdout.readline() == "searching 0\n"
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    words = out.split()
    assert words[:2] == ["stopped", "0"]
    assert float(words[2]) > 0
    assert int(words[3]) > 0
    assert words[4] == "True"


# Columns 0 and 1 cover rows 1 and 2 at cost 5 each; column 2 covers both at cost 100.
TWO_ROWS = "2 3\n5 1 1\n5 1 2\n100 2 1 2\n"


@pytest.mark.parametrize(
    ("initsol", "flags", "start", "warning"),
    [
        pytest.param("10 0 1", [], 10, None, id="true-cost"),
        pytest.param("10 1 0 0", [], 10, None, id="repeated-column"),
        pytest.param("1 0 1", [], 10, "stated cost 1.0 but the columns cost 10.0", id="low"),
        pytest.param("-429 0 1", [], 10, "stated cost -429.0 is not a finite", id="negative"),
        pytest.param("nan 0 1", [], 10, "stated cost nan is not a finite", id="nan"),
        pytest.param("2 0 1", ["--unit-costs"], 2, None, id="unit-costs"),
        pytest.param("10 0 1", ["--unit-costs"], 2, "(with --unit-costs)", id="unit-stated"),
    ],
)
def test_a_starting_solution_counts_at_what_its_columns_cost(
    capfd, tmp_path, initsol, flags, start, warning
):
    path = tmp_path / "rail-two.txt"
    path.write_text(TWO_ROWS)
    start_file, out_file = tmp_path / "start.sol", tmp_path / "out.sol"
    start_file.write_text(initsol + "\n")
    argv = ["solve", str(path), "--initsol", str(start_file), "--json", "--threads", "1"]
    code, out, err = run_cli(capfd, *argv, "--output", str(out_file), *flags)
    assert code == 0, err
    # The starting cover (columns 0 and 1) is optimal, except with unit costs (column 2).
    cost, columns = (1.0, [2]) if flags else (10.0, [0, 1])
    result = json.loads(out)
    assert (result["cost"], result["columns"]) == (cost, columns)
    assert out_file.read_text() == " ".join(map(str, [int(cost), *columns])) + "\n"
    if warning is None:
        assert err == ""
    else:
        (line,) = err.splitlines()
        assert line.startswith(f"cft: warning: {start_file}: ")
        assert warning in line
        assert line.endswith(f"the search starts from cost {start}")


@pytest.mark.parametrize("stated", ["nan", "inf", "-inf", "-1e-07"])
def test_a_stated_cost_that_no_cover_can_have_is_wrong(capfd, tmp_path, stated):
    path = tmp_path / "rail-free.txt"
    path.write_text("2 2\n0 1 1\n0 1 2\n")
    sol = tmp_path / "free.sol"
    sol.write_text(f"{stated} 0 1\n")
    code, out, _ = run_cli(capfd, "check", str(path), str(sol))
    assert (code, out.strip()) == (
        1,
        f"WRONG: stated cost {float(stated)!r} is not a finite non-negative number",
    )
    # The bench judges every solver's cover with the same rule.
    assert "is not a finite" in str(cover_error(cft.read(path), [0, 1], float(stated)))


def _gzip_faults(data: bytes) -> dict[str, bytes]:
    packed = gzip.compress(data)
    crc = bytes(b ^ 0xFF for b in packed[-8:-4])
    return {
        "truncated.gz": packed[: len(packed) // 2],
        "bad-block.gz": packed[:10] + b"\xff" + packed[11:],  # a reserved block type
        "bad-crc.gz": packed[:-8] + crc + packed[-4:],
        "plain.gz": data,
    }


@pytest.mark.parametrize("command", ["solve", "check"])
@pytest.mark.parametrize(
    ("name", "reason"),
    [
        ("truncated.gz", "the gzip data end early"),
        ("bad-block.gz", "invalid block type"),
        ("bad-crc.gz", "CRC check failed"),
        ("plain.gz", "Not a gzipped file"),
    ],
)
def test_a_broken_gzip_file_is_one_line_naming_it(capfd, scp_file, tmp_path, command, name, reason):
    path = tmp_path / name
    path.write_bytes(_gzip_faults(scp_file.read_bytes())[name])
    sol = tmp_path / "any.sol"
    sol.write_text("1 0\n")
    argv = [command, str(path)] + ([str(sol)] if command == "check" else [])
    code, _, err = run_cli(capfd, *argv)
    assert code == 2
    (line,) = err.splitlines()
    assert line.startswith(f"cft: error: {path}: ")
    assert reason in line


@pytest.mark.parametrize("name", ["old.txt", "old.txt.gz"])
def test_generate_replaces_a_file_only_once_it_is_whole(capfd, tmp_path, monkeypatch, name):
    path = tmp_path / name
    path.write_bytes(b"what was there before\n")
    path.chmod(0o640)
    argv = ["generate", "--rows", "30", "--cols", "200", "-o", str(path)]

    def interrupt(_: str) -> object:
        def show(fraction: float) -> None:
            raise KeyboardInterrupt

        return show

    with monkeypatch.context() as patch:
        # Ctrl-C at the first progress report, when the writing has begun.
        patch.setattr(cli_generate, "_progress_printer", interrupt)
        assert run_cli(capfd, *argv)[0] == 130
    assert path.read_bytes() == b"what was there before\n"
    assert [p.name for p in tmp_path.iterdir()] == [name]

    assert run_cli(capfd, *argv)[0] == 0
    assert len(cft.read(path).costs) == 200
    assert path.stat().st_mode & 0o777 == 0o640
    assert [p.name for p in tmp_path.iterdir()] == [name]


@pytest.mark.parametrize(
    ("error", "code", "first_line"),
    [
        # Faults of the program, whatever their type, are not the user's mistake.
        (ValueError("bad state"), 3, "cft: internal error: ValueError: bad state (a fault of cft"),
        (IndexError("list index"), 3, "cft: internal error: IndexError: list index (a fault"),
        (RuntimeError("boom"), 3, "cft: internal error: RuntimeError: boom (a fault of cft"),
        (KeyError("x"), 3, "cft: internal error: KeyError: 'x' (a fault of cft"),
        # The typed input errors keep status 2, with their message alone.
        (cft.InputError("row 3 of x is covered by no column"), 2, "cft: error: row 3 of x"),
        (cft.FormatError("x reads as rail and scp alike"), 2, "cft: error: x reads as"),
        (cft.SettingError("alpha must be a number"), 2, "cft: error: alpha must be"),
        (MemoryError(), 2, "cft: error: out of memory: the input may declare more rows"),
    ],
)
def test_internal_errors_have_their_own_status(
    capfd, scp_file, monkeypatch, error, code, first_line
):
    def fail(*args: object, **kwargs: object) -> None:
        raise error

    monkeypatch.setattr(api, "solve_with", fail)
    monkeypatch.delenv(cli_common.DEBUG_VARIABLE, raising=False)
    got, _, err = run_cli(capfd, "solve", str(scp_file), "--verbose", "0")
    assert got == code
    (line,) = err.splitlines()
    assert line.startswith(first_line)
    if code == 3:
        # With the debug variable set, the traceback comes first.
        monkeypatch.setenv(cli_common.DEBUG_VARIABLE, "1")
        got, _, err = run_cli(capfd, "solve", str(scp_file), "--verbose", "0")
        lines = err.splitlines()
        assert (got, lines[0]) == (3, "Traceback (most recent call last):")
        assert lines[-1].startswith(first_line)


@pytest.mark.parametrize("command", ["solve", "batch"])
def test_ray_flags_without_ray_are_the_users_to_fix(
    capfd, scp_file, tmp_path, monkeypatch, command
):
    real = importlib.util.find_spec
    monkeypatch.setattr(
        importlib.util, "find_spec", lambda name, *a: None if name == "ray" else real(name, *a)
    )
    extra = ["--time-limit", "1", "--out", str(tmp_path / "out")] if command == "batch" else []
    code, _, err = run_cli(capfd, command, str(scp_file), "--ray", "local", *extra)
    assert (code, err) == (
        2,
        "cft: error: --ray needs Ray: pip install ray (or pip install 'cft-setcover[ray]')\n",
    )


@pytest.mark.parametrize("packed", [False, True], ids=["plain", "gzip"])
def test_solve_reads_standard_input_and_a_pipe(capfd, scp_file, tmp_path, packed):
    data = scp_file.read_bytes()
    if packed:
        data = gzip.compress(data)
    code, out, _ = run_cli(capfd, "solve", str(scp_file), "--json", "--seed", "3")
    assert code == 0
    expected = json.loads(out)
    proc = subprocess.run(
        _cft("solve", "-", "--json", "--seed", "3"),
        input=data,
        capture_output=True,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    from_stdin = json.loads(proc.stdout)
    # A named pipe, as a shell's <(cat file) gives: its size reads as 0 until it is read.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    code, out, err = run_cli(capfd, "solve", str(fifo), "--json", "--seed", "3")
    writer.join()
    assert code == 0, err
    from_pipe = json.loads(out)
    for got in (from_stdin, from_pipe):
        assert (got["cost"], got["columns"]) == (expected["cost"], expected["columns"])
        assert got["settings"]["format"] == expected["settings"]["format"] == "scp"


def test_standard_input_is_named_in_errors(scp_file):
    cases = [
        (b"garbage\n", "cft: error: <stdin>:1: "),
        (gzip.compress(scp_file.read_bytes())[:30], "cft: error: <stdin>: the gzip data end early"),
    ]
    for data, message in cases:
        proc = subprocess.run(
            _cft("solve", "-"), input=data, capture_output=True, timeout=120, check=False
        )
        assert proc.returncode == 2
        assert proc.stderr.decode().startswith(message)
