"""The tool's readers (cft.read, cft.solve on paths): the module reader's instance on
every file both take, and only a one-line FormatError on anything else.
"""

from __future__ import annotations

import gzip
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from cft.io.generate import random_instance, write_instance
from cft.solver.inputs import build_instance, load
from conftest import SHARED_DATA
from hypothesis import given, settings
from hypothesis import strategies as st

import cft
from cft import _bindings as b
from cft.io import FORMATS, FormatError, InputError, read_file

FILES = {
    "RAIL": "2 3\n4 1 1\n2 1 2\n1.5 2 2 1\n",
    "SCP": "2 3\n4 2 1.5\n2\n1 3\n2\n2 3\n",
    "CVRP": "2 3\n4 4 0\n2 2 1\n1.5 1.5 1 0\n2 0 2\n",
}


def module_read(path: Path, fmt: str) -> b.FileData:
    env = b.Environment()
    env.verbose, env.inst_path, env.parser = 0, str(path), fmt
    return b.parse_inst_and_initsol(env)


def same_instance(ours: b.Instance, theirs: b.Instance) -> None:
    assert ours.costs == theirs.costs
    assert list(ours.cols.begs) == list(theirs.cols.begs)
    assert list(ours.cols.idxs) == list(theirs.cols.idxs)  # rows in the file's order
    assert ours.rows == theirs.rows


def small_and_shared_files(tmp: Path) -> list[tuple[Path, str]]:
    files = []
    for fmt, text in FILES.items():
        path = tmp / f"small-{fmt}.txt"
        path.write_text(text)
        files.append((path, fmt))
    for fmt in ("RAIL", "SCP"):
        path = tmp / f"gen-{fmt}.txt"
        write_instance(random_instance(60, 500, 0.05, seed=8), path, fmt)
        files.append((path, fmt))
    for name, fmt in (("rail/rail507", "RAIL"), ("scp/scp41.txt", "SCP")):
        if (SHARED_DATA / name).is_file():
            files.append((SHARED_DATA / name, fmt))
    return files


def test_the_tool_reads_what_the_module_reads(tmp_path):
    for path, fmt in small_and_shared_files(tmp_path):
        ours = cft.read(path)  # the format from the content alone
        same_instance(ours, module_read(path, fmt).inst)
    cvrp = tmp_path / "small-CVRP.txt"
    res = cft.solve(cvrp, format="cvrp", time_limit=0)
    assert res.cost <= module_read(cvrp, "CVRP").init_sol.cost


@settings(max_examples=300, deadline=None)
@given(
    fmt=st.sampled_from(FORMATS),
    lines=st.lists(
        st.lists(
            st.sampled_from(
                [
                    *("0", "1", "2", "3", "-1", "1.5", "x", "40000", "1e40", "nan", "G", "N"),
                    *("ROWS", "COLUMNS", "RHS", "BOUNDS", "UP", "ENDATA", "A", "B", "'MARKER'"),
                    "2147483648",
                ]
            ),
            max_size=5,
        ),
        max_size=8,
    ),
)
def test_any_text_reads_or_is_refused_with_a_format_error(tmp_path_factory, fmt, lines):
    path = tmp_path_factory.mktemp("fuzz") / "input.txt"
    path.write_text("\n".join(" ".join(tokens) for tokens in lines) + "\n")
    for given_format in (fmt, None):
        try:
            parsed = read_file(path, given_format)
        except FormatError as err:
            message = str(err)
        except InputError as err:  # a header of more rows than supported
            message = str(err)
            assert "rows; the solver supports at most 2147483647 rows" in message
            continue
        else:
            message = ""
            assert parsed.begs.size == parsed.costs.size + 1
            assert ((parsed.idxs >= 0) & (parsed.idxs < parsed.nrows)).all()
            try:
                cft.read(path, given_format)
            except InputError as err:
                message = str(err)
                assert "is covered by no column" in message
            continue
        assert message.startswith(str(path))
        assert "\n" not in message


def test_line_numbers_point_at_the_fault(tmp_path):
    cases = {
        "RAIL": ("3 2\n1 1 1\n1 2 1 4\n", 3, "row 4 is outside 1..3"),
        "SCP": ("2 2\n1 1\n1 1\n1 7\n", 4, "column 7 is outside 1..2"),
        "CVRP": ("2 1\n5 4 0 1\n\n", 2, "cost bound 4.0 is below the cost 5.0"),
        "MPS": ("ROWS\n N o\n G r\nCOLUMNS\n x o 1 q 1\nENDATA\n", 5, "unknown row 'q'"),
    }
    for fmt, (text, line, words) in cases.items():
        path = tmp_path / f"bad-{fmt}.txt"
        path.write_text(text)
        with pytest.raises(FormatError) as err:
            read_file(path, fmt)
        assert str(err.value).startswith(f"{path}:{line}: ")
        assert words in str(err.value)


def test_the_reader_builds_the_instance_that_the_arrays_give(tmp_path):
    # load() takes the Instance the reader builds from its own vectors; build_instance
    # builds one from the arrays it returns. Both must be the same instance.
    for path, fmt in small_and_shared_files(tmp_path):
        for unit_costs in (False, True):
            loaded = load(path, fmt, unit_costs=unit_costs)
            parsed = loaded.parsed
            from_arrays = build_instance(
                parsed.nrows,
                parsed.begs,
                parsed.idxs.astype(np.int64),
                parsed.costs,
                source=str(path),
            )
            same_instance(loaded.inst, from_arrays)
            assert parsed.instance is None  # handed over, not kept twice


@pytest.mark.parametrize("nrows", [5, 32768])  # the reader's Instance, and the 32-bit build
def test_the_note_on_costs_that_single_precision_changes(tmp_path, nrows):
    def note(costs: list[str], unit_costs: bool = False) -> str | None:
        # Column j covers row j + 1, the last column the rows beyond as well.
        lines = [f"{nrows} {len(costs)}"]
        lines += [f"{cost} 1 {j + 1}" for j, cost in enumerate(costs[:-1])]
        rest = range(len(costs), nrows + 1)
        lines.append(f"{costs[-1]} {len(rest)} {' '.join(map(str, rest))}")
        path = tmp_path / "costs.txt"
        path.write_text("\n".join(lines) + "\n")
        return load(path, "RAIL", unit_costs=unit_costs).note

    rounded = ["2", "0.1", "3.5", "16777217", "1"]
    assert note(rounded) == (
        f"{tmp_path / 'costs.txt'}: 2 cost(s) change in single precision, the solver's; "
        "line 3: 0.1 is held as 0.10000000149011612"
    )
    assert note(["2", "3.5", "16777216", "0.25", "1"]) is None
    assert note(rounded, unit_costs=True) is None


@pytest.mark.parametrize(
    ("fmt", "text", "error", "message"),
    [
        pytest.param(
            "rail",
            "",
            FormatError,
            ":1: the file is empty; the first line must hold",
            id="empty-file",
        ),
        pytest.param("rail", "3 1\n1 1 1\n", InputError, "row 2 of", id="uncovered"),
        # Costs the solver cannot hold are refused at their line, in plain numbers.
        pytest.param(
            "rail",
            "1 1\n1e39 1 1\n",
            FormatError,
            r"input.txt:2: cost 1e\+39 is beyond single precision, the solver's "
            r"\(at most 3.4028234663852886e\+38\)$",
            id="beyond-single",
        ),
        pytest.param(
            "scp",
            "1 3\n1 1\n1e39\n1 1\n",
            FormatError,
            r"input.txt:3: cost 1e\+39 is beyond single precision",
            id="beyond-single-scp-line",
        ),
        pytest.param(
            "rail",
            "1 1\n-1 1 1\n",
            FormatError,
            r"input.txt:2: cost -1.0 must be finite and non-negative$",
            id="negative",
        ),
        pytest.param(
            "rail",
            "1 1\nnan 1 1\n",
            FormatError,
            r"input.txt:2: cost nan must be finite and non-negative$",
            id="nan",
        ),
        # Counts beyond what the file's size can hold: refused at the size line, before
        # anything is sized by them.
        pytest.param(
            "rail",
            "2000000000 1\n1 1 1\n",
            FormatError,
            r"input.txt:1: declares 2000000000 rows but a file of 19 bytes can cover at most 10$",
            id="rows-beyond-the-size",
        ),
        pytest.param(
            "rail",
            "100000000 1\n1 1 1\n",
            FormatError,
            r"input.txt:1: declares 100000000 rows but a file of 18 bytes can cover at most 9$",
            id="rows-beyond-the-size-below-the-limit",
        ),
        pytest.param(
            "scp",
            "1 1000000\n1 1 1\n",
            FormatError,
            r"input.txt:1: declares 1000000 columns but a file of 16 bytes can hold at most 8$",
            id="columns-beyond-the-size",
        ),
        # An MPS fault found after reading names the line that causes it.
        pytest.param(
            "mps",
            "NAME x\nROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 2\nENDATA\n",
            FormatError,
            r"input.txt:8: row 'c' has right-hand side 2; a covering row needs 1$",
            id="mps-rhs",
        ),
    ],
)
def test_what_the_reader_does_not_build_is_refused_by_the_checks(
    tmp_path, fmt, text, error, message
):
    path = tmp_path / "input.txt"
    path.write_text(text)
    with pytest.raises(error, match=message):
        cft.read(path, fmt)


RAIL_BAD_ROW = "3 2\n1 1 4\n1 3 1 2 3\n"  # SCP reads on to line 3


@pytest.mark.parametrize(
    ("name", "text", "message"),
    [
        # Without a format, the refusal of the format the first lines show, whichever
        # reader came furthest.
        pytest.param(
            "data.txt", RAIL_BAD_ROW, ":2: row 4 is outside 1..3 (read as rail)", id="rail-lines"
        ),
        pytest.param(
            "data.txt",
            "2 3\nabc 2 1.5\n2\n1 3\n2\n2 3\n",
            ":2: cost 'abc' is not a number (read as scp)",
            id="scp-lines",
        ),
        pytest.param(
            "data.txt",
            "2 3\n4 -2 1.5\n2\n1 3\n2\n2 3\n",
            ":2: cost -2.0 must be finite and non-negative (read as scp)",
            id="scp-negative-cost",
        ),
        pytest.param(
            "data.txt",
            "2 3\n4 4 0\n2 2 1\n1.5 1.5 1 0\n2 0 5\n",
            ":5: starting column 5 is outside 0..2 (read as cvrp)",
            id="cvrp-lines",
        ),
        pytest.param(
            "model.txt",
            "NAME x\nROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 2\nENDATA\n",
            ":8: row 'c' has right-hand side 2; a covering row needs 1 (read as mps)",
            id="mps-sections",
        ),
        # The name comes first.
        pytest.param(
            "scp-named.txt",
            RAIL_BAD_ROW,
            ":3: column 3 is outside 1..2 (read as scp)",
            id="scp-name",
        ),
        pytest.param(
            "data.txt",
            "2000000000 1\n1 1 1\n",
            ":1: declares 2000000000 rows but a file of 19 bytes can cover at most 10 "
            "(read as rail)",
            id="rows-beyond-the-size",
        ),
    ],
)
def test_a_file_no_reader_takes_gets_the_refusal_of_its_likely_format(
    tmp_path, name, text, message
):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(FormatError) as caught:
        read_file(path)
    assert str(caught.value) == f"{path}{message}"


def test_a_generated_scp_file_with_a_fault_is_refused_as_scp(tmp_path):
    path = tmp_path / "instance.txt"
    write_instance(random_instance(60, 500, 0.05, seed=8), path, "SCP")
    lines = path.read_text().splitlines(keepends=True)
    for fault, line, reason in (
        ("-3", 2, "cost -3.0 must be finite and non-negative"),
        ("abc", 2, "cost 'abc' is not a number"),
    ):
        costs = lines[1].split()
        path.write_text("".join([lines[0], " ".join([fault, *costs[1:]]) + "\n", *lines[2:]]))
        with pytest.raises(FormatError) as caught:
            read_file(path)
        assert str(caught.value) == f"{path}:{line}: {reason} (read as scp)"


# Texts with and without faults, and ways of padding them with blanks that a reader
# skips: a .gz file of the padded text reads as the plain file does, at the same lines.
PADDED_TEXTS = {
    **FILES,
    "MPS": "ROWS\n N o\n G r\n G s\nCOLUMNS\n x o 1 r 1\n y o 2 s 1\nRHS\n rhs r 1 s 1\nENDATA\n",
    "RAIL-fault": "3 2\n1 1 1\n1 2 1 4\n",
    "SCP-fault": "2 2\n1 1\n1 1\n1 7\n",
    "CVRP-fault": "2 1\n5 4 0 1\n\n",
    "MPS-fault": "ROWS\n N o\n G r\nCOLUMNS\n x o 1 q 1\nENDATA\n",
}
PADDINGS = {
    "blank-runs": lambda text: text.replace(" ", " \t  \v ").replace("\n", "  \f\n"),
    "empty-lines": lambda text: (
        text.replace("\n", "\n" + " \n" * 150, 1) + "\n" * 300 + "\t\n" * 70
    ),
    "between-every-line": lambda text: text.replace("\n", "\n" + "\n" * 100),
    "crlf": lambda text: text.replace("\n", "\r\n"),
}


def _outcome(path: Path, fmt: str) -> object:
    try:
        parsed = read_file(path, fmt)
    except FormatError as err:
        return str(err).replace(str(path), "FILE")
    return (
        parsed.nrows,
        parsed.costs.tolist(),
        parsed.begs.tolist(),
        parsed.idxs.tolist(),
        [parsed.cost_line(j) for j in range(len(parsed.costs))],
    )


@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("name", PADDED_TEXTS)
def test_a_gzip_file_reads_as_its_text_at_the_same_lines(tmp_path, name, padding):
    text = PADDINGS[padding](PADDED_TEXTS[name]).encode()
    plain, packed = tmp_path / "inst.txt", tmp_path / "inst.txt.gz"
    plain.write_bytes(text)
    packed.write_bytes(gzip.compress(text))
    fmt = name.split("-")[0]
    assert _outcome(packed, fmt) == _outcome(plain, fmt)


# The peak resident size of this process's own memory (VmHWM, in kB): unlike ru_maxrss,
# it does not count the parent's memory that a fork copied before the exec.
READ_AND_MEASURE = """
import re, sys
from pathlib import Path
from cft.io import read_file
parsed = read_file(Path(sys.argv[1]))
status = Path("/proc/self/status").read_text()
print(parsed.nrows, len(parsed.costs), re.search(r"VmHWM:\\s*(\\d+) kB", status).group(1))
"""


@pytest.mark.skipif(not Path("/proc/self/status").is_file(), reason="no /proc to measure")
def test_a_gzip_file_of_blanks_takes_the_memory_of_its_instance(tmp_path):
    # 300 MB of blanks and empty lines around a tiny instance, about 300 kB compressed.
    path = tmp_path / "scp-blanks.txt.gz"
    piece = (b" " * 1023 + b"\n") * 1024
    with gzip.open(path, "wb", compresslevel=9) as f:
        f.write(b"2 2\n1 1\n")
        for _ in range(150):
            f.write(piece)
        f.write(b"1\n1\n1\n2\n")
        for _ in range(150):
            f.write(b"\n" * len(piece))
    proc = subprocess.run(
        [sys.executable, "-c", READ_AND_MEASURE, str(path)],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    nrows, ncols, peak_kib = map(int, proc.stdout.split())
    assert (nrows, ncols) == (2, 2)
    # The interpreter, NumPy and the modules take well under 150 MB; the text, 300 MB.
    assert peak_kib < 150 * 1024
