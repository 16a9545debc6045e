"""What the command line says when something is off: one invocation per row, with the
exit status and the first line it writes, and the outputs that must agree with each other.
"""

from __future__ import annotations

import json
import os
from importlib.util import find_spec
from pathlib import Path
from types import SimpleNamespace

import pytest
from cft.cli import main
from cft.io.generate import random_instance, write_instance
from cft.solver.progress import describe

import cft

U64 = "18446744073709551615"


@pytest.fixture
def files(tmp_path: Path) -> Path:
    """A folder with a small SCP instance, a RAIL file, an empty folder, solution files and
    a plain file to put folders under."""
    write_instance(random_instance(30, 120, 0.1, seed=1), tmp_path / "scp-small.txt", "SCP")
    # Rows 1 and 2 (as RAIL numbers them): column 0 covers row 1, column 1 covers row 2.
    (tmp_path / "rail-two.txt").write_text("2 2\n3 1 1\n4 1 2\n")
    (tmp_path / "rail-huge.txt").write_text("1 1\n1e39 1 1\n")
    # 19 bytes that declare two billion rows.
    (tmp_path / "counts.txt").write_text("2000000000 1\n1 1 1\n")
    # An SCP file whose name hints at no format, with a negative first cost.
    lines = (tmp_path / "scp-small.txt").read_text().splitlines(keepends=True)
    lines[1] = " ".join(["-3", *lines[1].split()[1:]]) + "\n"
    (tmp_path / "unnamed.txt").write_text("".join(lines))
    (tmp_path / "adir").mkdir()
    (tmp_path / "first.sol").write_text("3 0\n")
    (tmp_path / "huge-wrong.sol").write_text("5 0\n")
    (tmp_path / "plain").write_text("not a folder\n")
    return tmp_path


def run_cli(capfd: pytest.CaptureFixture[str], argv: list[str]) -> tuple[int, str, str]:
    code = main(argv)
    out, err = capfd.readouterr()
    return code, out, err


def first_line(text: str) -> str:
    lines = text.splitlines()
    return lines[0] if lines else ""


@pytest.mark.parametrize(
    ("argv", "code", "stream", "line"),
    [
        # A folder where a file belongs is named as a folder.
        pytest.param(
            ["solve", "{d}/adir"],
            2,
            "err",
            "cft: error: {d}/adir is a folder, not an instance file",
            id="solve-folder",
        ),
        pytest.param(
            ["check", "{d}/adir", "{d}/first.sol"],
            2,
            "err",
            "cft: error: {d}/adir is a folder, not an instance file",
            id="check-folder",
        ),
        pytest.param(
            ["check", "{d}/scp-small.txt", "{d}/adir"],
            2,
            "err",
            "cft: error: {d}/adir is a folder, not a solution file",
            id="check-solution-folder",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--initsol", "{d}/adir"],
            2,
            "err",
            "cft: error: {d}/adir is a folder, not a solution file",
            id="initsol-folder",
        ),
        pytest.param(
            ["batch", "{d}/adir", "--time-limit", "1", "--out", "{d}/out"],
            2,
            "err",
            "cft: error: no instance file in the folder {d}/adir",
            id="batch-empty-folder",
        ),
        # Integer settings give both ends of their range, also when the value is no integer.
        pytest.param(
            ["solve", "--seed", "18446744073709551616"],
            2,
            "err",
            f"cft: error: --seed must be an integer in 0..{U64}, got 18446744073709551616",
            id="seed-beyond",
        ),
        pytest.param(
            ["solve", "--runs", "18446744073709551616"],
            2,
            "err",
            f"cft: error: --runs must be an integer in 0..{U64}, got 18446744073709551616",
            id="runs-beyond",
        ),
        pytest.param(
            ["solve", "--heur-iters", "1e20"],
            2,
            "err",
            f"cft: error: --heur-iters must be an integer in 1..{U64}, got '1e20'",
            id="heur-iters-float",
        ),
        pytest.param(
            ["solve", "--threads", "2000"],
            2,
            "err",
            "cft: error: --threads must be an integer in 0..1024, got 2000",
            id="threads-beyond",
        ),
        # The file's rows as it numbers them, and the solution file by name.
        pytest.param(
            ["solve", "{d}/rail-two.txt", "--initsol", "{d}/first.sol"],
            2,
            "err",
            "cft: error: {d}/first.sol: row 2 is not covered by the 1 columns",
            id="initsol-row-as-numbered",
        ),
        # With --ray the cover is checked here, before any cluster is reached.
        pytest.param(
            ["solve", "{d}/rail-two.txt", "--ray", "local", "--initsol", "{d}/first.sol"],
            2,
            "err",
            "cft: error: {d}/first.sol: row 2 is not covered by the 1 columns",
            id="ray-initsol-row-as-numbered",
            marks=pytest.mark.skipif(find_spec("ray") is None, reason="Ray is not installed"),
        ),
        # Nothing listens at the cluster's address: one line, at once, not Ray's retries.
        *(
            pytest.param(
                [command, "{d}/scp-small.txt", *out, "--ray", "127.0.0.1:1"],
                2,
                "err",
                "cft: error: cannot reach the Ray cluster at 127.0.0.1:1: connection refused",
                id=f"{command}-ray-unreachable",
                marks=pytest.mark.skipif(find_spec("ray") is None, reason="Ray is not installed"),
            )
            for command, out in (
                ("solve", []),
                ("batch", ["--out", "{d}/out", "--time-limit", "1", "--quiet"]),
            )
        ),
        # A missing or unmakeable output folder: one line before any work.
        pytest.param(
            ["generate", "-o", "{d}/missing/x.txt"],
            2,
            "err",
            "cft: error: cannot write the instance to {d}/missing/x.txt: no folder {d}/missing",
            id="generate-missing-folder",
        ),
        pytest.param(
            ["batch", "{d}/scp-small.txt", "--time-limit", "1", "--out", "{d}/plain/out"],
            2,
            "err",
            "cft: error: cannot make the output folder {d}/plain/out: Not a directory",
            id="batch-out-under-a-file",
        ),
        # A bad setting of the demo is refused before its banner.
        pytest.param(
            ["demo", "--time-limit", "nan"],
            2,
            "err",
            "cft: error: --time-limit must be a number at least 0, got nan",
            id="demo-nan",
        ),
        # Without --format, the refusal of the format the file most likely is.
        pytest.param(
            ["solve", "{d}/unnamed.txt"],
            2,
            "err",
            "cft: error: {d}/unnamed.txt:2: cost -3.0 must be finite and non-negative "
            "(read as scp)",
            id="unnamed-scp-fault",
        ),
        # Counts that the file's size cannot hold, refused before anything is sized.
        pytest.param(
            ["solve", "{d}/counts.txt"],
            2,
            "err",
            "cft: error: {d}/counts.txt:1: declares 2000000000 rows but a file of 19 bytes "
            "can cover at most 10 (read as rail)",
            id="rows-beyond-the-size",
        ),
        # A cost the solver cannot hold, at its line, in plain numbers.
        pytest.param(
            ["solve", "{d}/rail-huge.txt"],
            2,
            "err",
            "cft: error: {d}/rail-huge.txt:2: cost 1e+39 is beyond single precision, the "
            "solver's (at most 3.4028234663852886e+38)",
            id="solve-huge-cost",
        ),
        # A cost beyond single precision: a plain verdict, no NumPy warning (which the
        # tests turn into an error, so the run would end as an internal error).
        pytest.param(
            ["check", "{d}/rail-huge.txt", "{d}/huge-wrong.sol", "--format", "rail"],
            1,
            "out",
            "WRONG: stated cost 5.0 but the columns cost 1e+39",
            id="check-huge-cost",
        ),
    ],
)
def test_what_the_command_line_says(capfd, files, argv, code, stream, line):
    got_code, out, err = run_cli(capfd, [a.format(d=files) for a in argv])
    assert (got_code, first_line(out if stream == "out" else err)) == (code, line.format(d=files))
    if stream == "err":
        assert out == ""  # nothing was promised or printed before the error


def test_a_file_solve_names_an_uncovered_initial_row_as_the_file_does(files):
    with pytest.raises(cft.InputError) as caught:
        cft.solve(files / "rail-two.txt", initial=[0], time_limit=1)
    assert (
        str(caught.value)
        == "the initial solution is no cover: row 2 is not covered by the 1 columns"
    )
    with pytest.raises(IsADirectoryError, match="adir is a folder, not an instance file"):
        cft.solve(files / "adir")


def test_json_goes_with_progress_lines(capfd, files):
    argv = ["solve", str(files / "scp-small.txt"), "--json", "--verbose", "2", "--threads", "1"]
    code, out, err = run_cli(capfd, argv)
    assert code == 0
    assert json.loads(out)["settings"]["format"] == "scp"  # standard output: the JSON alone
    assert err.splitlines()[0] == f"CFT> Parsing SCP instance from {files / 'scp-small.txt'}"
    assert err.splitlines()[-1].startswith("Stopped: ")


def test_a_unit_cost_solution_checks_with_unit_costs(capfd, files):
    instance, sol = str(files / "scp-small.txt"), str(files / "u.sol")
    argv = ["solve", instance, "--unit-costs", "--output", sol, "--verbose", "0"]
    assert run_cli(capfd, argv)[0] == 0
    columns = len(Path(sol).read_text().split()) - 1
    code, out, _ = run_cli(capfd, ["check", instance, sol])
    assert code == 1
    assert out.startswith("WRONG: stated cost ")
    assert out.rstrip().endswith("(a solution of a --unit-costs solve? check it with --unit-costs)")
    code, out, _ = run_cli(capfd, ["check", instance, sol, "--unit-costs"])
    assert (code, out.strip()) == (
        0,
        f"OK: {columns} columns cover all 30 rows at cost {float(columns)!r} (every cost 1)",
    )


def test_a_solution_file_gets_the_permissions_the_umask_gives(capfd, files):
    old = os.umask(0o027)
    try:
        sol = files / "new.sol"
        argv = ["solve", str(files / "scp-small.txt"), "--output", str(sol), "--verbose", "0"]
        assert run_cli(capfd, argv)[0] == 0
    finally:
        os.umask(old)
    assert sol.stat().st_mode & 0o777 == 0o640


@pytest.mark.parametrize(
    ("state", "line"),
    [
        pytest.param(
            {"has_cover": False, "cost": 0.0, "bound": 0.0},
            "   1.5s (8.5s left)  no cover yet  best bound \u2013  runs 0",
            id="nothing-yet",
        ),
        pytest.param(
            {"has_cover": True, "cost": 30.0, "bound": 0.0},
            "   1.5s (8.5s left)  best 30  best bound \u2013  gap \u2013  runs 0",
            id="a-cover-no-bound",
        ),
        pytest.param(
            {"has_cover": True, "cost": 30.0, "bound": 27.0},
            "   1.5s (8.5s left)  best 30  best bound 27.00  gap 10.00%  runs 0",
            id="both",
        ),
    ],
)
def test_the_status_line_shows_a_dash_before_any_bound(state, line):
    progress = SimpleNamespace(elapsed=1.5, time_limit=10.0, runs=0, **state)
    assert describe(progress) == line  # type: ignore[arg-type]


def test_progress_has_a_repr(files):
    seen: list[str] = []
    cft.solve(
        files / "scp-small.txt", threads=1, prove=False, progress=lambda p: seen.append(repr(p))
    )
    assert seen
    assert seen[-1].startswith("Progress(elapsed=")
    assert "has_cover=True" in seen[-1]


def test_a_proof_by_the_bound_has_no_gap(shared_data):
    # The search proves scp41 by its bound rounded up (428.9 -> 429).
    result = cft.solve(shared_data / "scp" / "scp41.txt", threads=1, prove=False, time_limit=30)
    assert (result.status, result.proved_by) == ("optimal", "bound")
    assert (result.lower_bound, result.gap) == (result.cost, 0.0)
