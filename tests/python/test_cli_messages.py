"""What the command line says when something is off: one invocation per row, with the
exit status and the first line it writes, and the outputs that must agree with each other.
"""

from __future__ import annotations

import gzip
import json
import math
import os
from decimal import Decimal
from importlib.util import find_spec
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pytest
from cft.cli import main
from cft.cli.report import summary_line
from cft.io.generate import random_instance, write_instance
from cft.io.solution_file import format_bound
from cft.solver.progress import describe
from cft.solver.result import Result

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
    # First lines that hold no size line, each for its own reason.
    (tmp_path / "scp-bom.txt").write_bytes(b"\xef\xbb\xbf2 2\n1 1\n1 1\n1 2\n")
    (tmp_path / "scp-one-line.txt").write_text("2 2 1 1 1 1 1 2\n")
    (tmp_path / "empty.txt").write_text("")
    # CVRP files whose column lines RAIL would read as well: a start column beyond the
    # columns, and a start that covers row 0 alone.
    (tmp_path / "bad-start.cvrp").write_text("2 2\n1 1 0\n1 1 1\n5\n")
    (tmp_path / "no-cover.cvrp").write_text("2 2\n1 1 0\n1 1 1\n0\n")
    # An MPS file cut short within COLUMNS, before its right-hand sides.
    (tmp_path / "cut.mps").write_text("NAME m\nROWS\n N o\n G r0\nCOLUMNS\n x o 1 r0 1\n")
    # Covers of rail-two.txt (columns 0 and 1, cost 7): one number a line, and gzipped.
    (tmp_path / "lines.sol").write_text("7\n0\n1\n")
    (tmp_path / "both.sol.gz").write_bytes(gzip.compress(b"7 0 1\n"))
    (tmp_path / "bad-token.sol").write_text("7\n0\nx\n")
    (tmp_path / "bad-bks.csv").write_text("file,best_known\nscp-small.txt,abc\n")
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
        # The stop rules and the trace's files are checked before the search.
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--gap", "-1"],
            2,
            "err",
            "cft: error: --gap must be a number at least 0, got -1.0",
            id="solve-negative-gap",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--target", "cheap"],
            2,
            "err",
            "cft: error: --target must be a number at least 0, got 'cheap'",
            id="solve-target-no-number",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--trace", "{d}/run.csv", "--plot", "{d}/run.csv"],
            2,
            "err",
            "cft: error: the trace and the plot would both be written to {d}/run.csv",
            id="solve-trace-and-plot-one-file",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--output", "{d}/out.sol", "--trace", "{d}/out.sol"],
            2,
            "err",
            "cft: error: the solution and the trace would both be written to {d}/out.sol",
            id="solve-trace-is-the-solution",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--trace", "{d}/scp-small.txt"],
            2,
            "err",
            "cft: error: cannot write the trace to {d}/scp-small.txt: it is the instance "
            "{d}/scp-small.txt",
            id="solve-trace-is-the-instance",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--ray", "local", "--plot", "{d}/run.png"],
            2,
            "err",
            "cft: error: --trace and --plot are not taken with --ray (its workers keep no trace)",
            id="ray-plot",
            marks=pytest.mark.skipif(find_spec("ray") is None, reason="Ray is not installed"),
        ),
        # A solution file is read whole, whatever its line breaks, and gunzipped.
        pytest.param(
            ["check", "{d}/rail-two.txt", "{d}/lines.sol"],
            0,
            "out",
            "OK: 2 columns cover all 2 rows at cost 7.0",
            id="solution-on-many-lines",
        ),
        pytest.param(
            ["check", "{d}/rail-two.txt", "{d}/both.sol.gz"],
            0,
            "out",
            "OK: 2 columns cover all 2 rows at cost 7.0",
            id="solution-gzipped",
        ),
        pytest.param(
            ["check", "{d}/rail-two.txt", "{d}/bad-token.sol"],
            2,
            "err",
            "cft: error: {d}/bad-token.sol:3: the column index 'x' is not an integer",
            id="solution-bad-token-line",
        ),
        # An empty path would name the working folder: refused as the argument it is.
        pytest.param(
            ["batch", "", "--time-limit", "1", "--out", "{d}/out"],
            2,
            "err",
            "cft: error: argument DIR_OR_GLOB: an empty path names no file or folder",
            id="batch-empty-input",
        ),
        pytest.param(
            ["batch", "{d}/scp-small.txt", "--time-limit", "1", "--out", ""],
            2,
            "err",
            "cft: error: argument --out: an empty path names no file or folder",
            id="batch-empty-out",
        ),
        pytest.param(
            ["solve", "{d}/scp-small.txt", "--output", ""],
            2,
            "err",
            "cft: error: argument --output: an empty path names no file or folder",
            id="solve-empty-output",
        ),
        # The bench names the one value that is wrong, before any run.
        pytest.param(
            ["bench", "{d}/scp-small.txt", "--time-limit", "0", "--out", "{d}/b"],
            2,
            "err",
            "cft: error: argument --time-limit: expected a positive number of seconds, got '0'",
            id="bench-time-limit-0",
        ),
        pytest.param(
            ["bench", "{d}/scp-small.txt", "--time-limit", "1", "--repeat", "0", "--threads", "0"],
            2,
            "err",
            "cft: error: argument --repeat: expected an integer of 1 or more, got '0'",
            id="bench-repeat-0",
        ),
        pytest.param(
            ["bench", "{d}/scp-small.txt", "--time-limit", "1", "--threads", "0"],
            2,
            "err",
            "cft: error: argument --threads: expected an integer of 1 or more, got '0'",
            id="bench-threads-0",
        ),
        pytest.param(
            ["bench", "{d}/scp-small.txt", "--time-limit", "1", "--solvers", " , "],
            2,
            "err",
            "cft: error: no solver given; choose from cft, cft-lagrangian, cft-local, highs, "
            "scip, cbc",
            id="bench-no-solver",
        ),
        pytest.param(
            ["bench", "{d}/scp-small.txt", "--time-limit", "1", "--bks", "{d}/bad-bks.csv"],
            2,
            "err",
            "cft: error: {d}/bad-bks.csv:2: the best known value 'abc' is not a finite number",
            id="bench-bad-bks",
        ),
        # The demo takes the solve's settings, checked as the solve checks them.
        pytest.param(
            ["demo", "--threads", "2000"],
            2,
            "err",
            "cft: error: --threads must be an integer in 0..1024, got 2000",
            id="demo-threads",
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
        # A first line without the numbers of rows and columns says what it holds instead.
        pytest.param(
            ["solve", "{d}/scp-bom.txt"],
            2,
            "err",
            "cft: error: {d}/scp-bom.txt:1: the file starts with a UTF-8 byte-order mark; save "
            "it without one (read as scp)",
            id="first-line-byte-order-mark",
        ),
        pytest.param(
            ["solve", "{d}/scp-one-line.txt"],
            2,
            "err",
            "cft: error: {d}/scp-one-line.txt:1: the first line holds 8 fields; it must hold only "
            "the numbers of rows and columns, on a line of their own (read as scp)",
            id="first-line-whole-file",
        ),
        pytest.param(
            ["solve", "{d}/empty.txt"],
            2,
            "err",
            "cft: error: {d}/empty.txt:1: the file is empty; the first line must hold the numbers "
            "of rows and columns (read as rail)",
            id="first-line-empty-file",
        ),
        # A .cvrp name settles the format of a refused file; the file's own start is
        # judged as the file's fault, at its line.
        pytest.param(
            ["solve", "{d}/bad-start.cvrp"],
            2,
            "err",
            "cft: error: {d}/bad-start.cvrp:4: starting column 5 is outside 0..1 (read as cvrp)",
            id="cvrp-bad-start-column",
        ),
        pytest.param(
            ["solve", "{d}/no-cover.cvrp"],
            2,
            "err",
            "cft: error: {d}/no-cover.cvrp:4: the starting columns are no cover: row 1 is not "
            "covered by the 1 columns",
            id="cvrp-start-no-cover",
        ),
        # A file cut short says so, not what the missing part would have given.
        pytest.param(
            ["solve", "{d}/cut.mps"],
            2,
            "err",
            "cft: error: {d}/cut.mps:7: the file ends in the COLUMNS section, without ENDATA; is "
            "it cut short? (read as mps)",
            id="mps-cut-in-columns",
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
            "   1.5s (8.5s left)  best 30  best bound 27  gap 10.00%  runs 0",
            id="both",
        ),
        pytest.param(
            {"has_cover": True, "cost": 1.0, "bound": 0.9999989},
            "   1.5s (8.5s left)  best 1  best bound 0.9999989  gap 0.00%  runs 0",
            id="bound-just-below",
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


def _result(cost: float, bound: float) -> Result:
    return Result(columns=(0, 1), cost=cost, lower_bound=bound, gap=0.0, time=1.0)


@pytest.mark.parametrize(
    ("cost", "bound", "shown"),
    [
        # As many digits as tell the bound apart in single precision, never more.
        pytest.param(4.2903194, 4.290319, "4.290319", id="close-below"),
        pytest.param(1.0, 0.9999989, "0.9999989", id="just-below-a-whole-cost"),
        pytest.param(429.0, 429.0, "429", id="equal-whole"),
        pytest.param(429.0, 428.9, "428.9", id="tenths"),
        # Few digits never turn into an exponent.
        pytest.param(262.0, 260.0, "260", id="whole-tens"),
        pytest.param(1500.0, 1000.0, "1000", id="whole-thousand"),
        pytest.param(3e6 + 0.5, 2e6, "2000000", id="millions"),
        # Rounding off never lifts the bound over the cost shown.
        pytest.param(4.2903194, 4.29031945, "4.2903194", id="same-single-as-the-cost"),
        pytest.param(4.2903194, 4.2903198, "4.2903194", id="above-the-cost"),
        pytest.param(3.0e38, 2.9999999e38, "2.9999998e+38", id="large"),
        pytest.param(math.inf, 12.5, "12.5", id="no-cover"),
    ],
)
def test_the_summary_shows_a_bound_that_stays_at_or_below_the_cost(cost, bound, shown):
    line = summary_line(_result(cost, bound))
    assert f"lower bound {shown}, " in line
    if math.isfinite(cost):
        assert Decimal(shown) <= Decimal(line.split(",")[0].removeprefix("Cost "))


def test_a_shown_bound_reads_back_as_the_bound_in_its_fewest_digits():
    rng = np.random.default_rng(7)
    bounds = np.concatenate([rng.uniform(0, 10, 300), rng.uniform(0, 1e9, 300)]).astype(np.float32)
    for bound in bounds:
        text = format_bound(float(bound))
        assert np.float32(text) == bound, text
        shortest = np.format_float_scientific(bound, unique=True, trim="-")
        digits = len(shortest.split("e")[0].replace(".", "").lstrip("0"))
        assert len(Decimal(text).normalize().as_tuple().digits) <= digits, (text, shortest)
