"""The command line as a user drives it: solve, write, feed back, check, and the errors."""

from __future__ import annotations

import gzip
import json
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from cft.cli import main
from cft.generate import random_instance, write_instance
from conftest import SHARED_DATA as SHARED


@pytest.fixture
def scp_file(tmp_path: Path) -> Path:
    path = tmp_path / "scp-small.txt"
    write_instance(random_instance(30, 120, 0.1, seed=3), path, "SCP")
    return path


def run_cli(capfd: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    code = main(list(argv))
    out, err = capfd.readouterr()
    return code, out, err


def test_solve_write_feed_back_and_check(capfd, scp_file, tmp_path):
    sol = tmp_path / "sol.txt"
    code, out, _ = run_cli(capfd, "solve", str(scp_file), "--output", str(sol), "--verbose", "2")
    assert code == 0
    assert "REFN>" in out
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


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        pytest.param(["solve", "missing.txt"], "no such file: missing.txt", id="missing-file"),
        pytest.param(["solve", "{scp}", "--format", "xml"], "invalid choice", id="bad-format"),
        pytest.param(["solve", "{scp}", "--time-limit", "-1"], "non-negative", id="bad-limit"),
        pytest.param(["solve", "{scp}", "--alpha", "abc"], "invalid float", id="bad-float"),
        pytest.param(
            ["solve", "{scp}", "--format", "rail"], "not a RAIL instance", id="wrong-format"
        ),
        pytest.param(["solve", "{ambiguous}"], "pass --format", id="ambiguous"),
        pytest.param(
            ["solve", "{scp}", "--initsol", "nope.sol"], "no such file", id="missing-initsol"
        ),
        pytest.param(["check", "{scp}", "nope.sol"], "no such file", id="check-missing"),
        pytest.param(["generate", "--rows", "0", "-o", "{tmp}/x"], "rows must", id="generate-rows"),
        pytest.param(["bogus"], "invalid choice", id="bad-command"),
    ],
)
def test_bad_input_gives_one_line_and_status_2(capfd, scp_file, tmp_path, argv, message):
    ambiguous = tmp_path / "data.txt"
    ambiguous.write_text("3 1\n1 1 1\n")  # one column that RAIL, SCP and CVRP all read
    argv = [a.format(scp=scp_file, ambiguous=ambiguous, tmp=tmp_path) for a in argv]
    code, _, err = run_cli(capfd, *argv)
    assert code == 2
    lines = err.strip().splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("cft: error: ")
    assert message in lines[0]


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
    # Wait until the search has started (the reader's size line is printed before it).
    assert proc.stdout is not None
    for line in proc.stdout:
        if line.startswith("CFT> Instance size"):
            break
    time.sleep(1.0)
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
