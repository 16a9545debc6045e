"""parse_inst_and_initsol: instance files of every format, initial solutions, errors."""

from __future__ import annotations

import gc
from pathlib import Path

import pytest

import cft
from cft import Environment, parse_inst_and_initsol

# One instance in every format, 2 rows x 3 columns:
#   column 0 covers row 0, cost 4
#   column 1 covers row 1, cost 2
#   column 2 covers rows 0 and 1, cost 1.5
# so rows == [[0, 2], [1, 2]]. The CVRP file also holds the solution 2 0 2 (cost 7).
FILES = {
    "RAIL": "2 3\n4 1 1\n2 1 2\n1.5 2 1 2\n",
    "SCP": "2 3\n4 2 1.5\n2\n1 3\n2\n2 3\n",
    "CVRP": "2 3\n4 4 0\n2 2 1\n1.5 1.5 0 1\n2 0 2\n",
    "MPS": "ROWS\n N C\n G A\n G B\nCOLUMNS\n X C 4 A 1\n Y C 2 B 1\n Z C 1.5 A 1 B 1\nRHS\n",
}


def write(tmp_path: Path, name: str, content: str | bytes) -> Path:
    path = tmp_path / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content)
    return path


def make_env(
    parser: str | None,
    inst_path: Path | str,
    *,
    verbose: int = 4,
    initsol_path: Path | str = "",
    use_unit_costs: bool = False,
) -> Environment:
    env = Environment()
    if parser is not None:
        env.parser = parser
    env.inst_path = str(inst_path)
    env.initsol_path = str(initsol_path)
    env.verbose = verbose
    env.use_unit_costs = use_unit_costs
    return env


def test_function_is_documented_and_registered_first() -> None:
    doc = parse_inst_and_initsol.__doc__
    assert doc is not None
    assert doc.strip().splitlines()[-1] == "Parse the instance and initial solution."
    functions = {"parse_inst_and_initsol", "fill_rows_from_cols", "run"}
    names = [name for name in vars(cft._bindings) if name in functions]
    assert names[:2] == ["parse_inst_and_initsol", "fill_rows_from_cols"]


@pytest.mark.parametrize("parser", [pytest.param(p, id=p) for p in FILES])
def test_every_format_reads_the_same_instance(
    parser: str, tmp_path: Path, capfd: pytest.CaptureFixture[str]
) -> None:
    path = write(tmp_path, "inst.txt", FILES[parser])
    data = parse_inst_and_initsol(make_env(parser, path))
    out, _ = capfd.readouterr()
    assert out == f"CFT> Parsing {parser} instance from {path}\n\nCFT> Instance size: 2 x 3.\n"
    assert data.inst.cols.idxs == [0, 1, 0, 1]
    assert data.inst.cols.begs == [0, 1, 2, 4]
    assert data.inst.rows == [[0, 2], [1, 2]]
    assert data.inst.costs == [4.0, 2.0, 1.5]
    expected_sol = ([2, 0, 2], 7.0) if parser == "CVRP" else ([], 0.0)
    assert (data.init_sol.idxs, data.init_sol.cost) == expected_sol


def test_default_reader_is_rail_and_verbose_zero_prints_nothing(
    tmp_path: Path, capfd: pytest.CaptureFixture[str]
) -> None:
    path = write(tmp_path, "inst.txt", FILES["RAIL"])
    data = parse_inst_and_initsol(make_env(None, path, verbose=0))
    assert capfd.readouterr().out == ""
    assert data.inst.rows == [[0, 2], [1, 2]]


def test_none_is_refused() -> None:
    with pytest.raises(TypeError):
        parse_inst_and_initsol(None)  # type: ignore[arg-type]


def test_missing_file_names_its_path(tmp_path: Path) -> None:
    missing = tmp_path / "missing.txt"
    with pytest.raises(ValueError, match=r"^Cannot open file ") as error:
        parse_inst_and_initsol(make_env("SCP", missing, verbose=0))
    assert str(error.value) == f"Cannot open file {missing}"


@pytest.mark.parametrize(
    ("verbose", "printed"),
    [
        pytest.param(4, "CFT> Parser rail does not exists.\n\n", id="verbose"),
        pytest.param(0, "", id="quiet"),
    ],
)
def test_unknown_reader_is_a_runtime_error(
    verbose: int, printed: str, tmp_path: Path, capfd: pytest.CaptureFixture[str]
) -> None:
    # The instance file does not exist: the name is refused before any file is opened.
    env = make_env("rail", tmp_path / "missing.txt", verbose=verbose)
    with pytest.raises(RuntimeError) as error:
        parse_inst_and_initsol(env)
    assert str(error.value) == "Parser does not exists."
    assert capfd.readouterr().out == printed


# A solution line naming five columns, with cost 123.5, then a line that is never read.
FIVE = "123.5 0 1 2 3 0\n7 7\n"
COSTS = [4.0, 2.0, 1.5]
UNIT = [1.0, 1.0, 1.0]


@pytest.mark.parametrize(
    ("parser", "solution", "unit", "idxs", "cost", "costs"),
    [
        pytest.param("RAIL", FIVE, False, [0, 1, 2, 3, 0], 123.5, COSTS, id="first-line-only"),
        pytest.param("CVRP", FIVE, False, [0, 1, 2, 3, 0], 123.5, COSTS, id="replaces-cvrp-sol"),
        pytest.param("RAIL", "8.25\n", False, [], 8.25, COSTS, id="cost-only"),
        pytest.param("RAIL", FIVE, True, [0, 1, 2, 3, 0], 5.0, UNIT, id="unit-counts-columns"),
        pytest.param("RAIL", None, True, [], 0.0, UNIT, id="unit-without-solution"),
        pytest.param("CVRP", None, True, [2, 0, 2], 3.0, UNIT, id="unit-on-cvrp-solution"),
    ],
)
def test_initial_solution_and_unit_costs(
    parser: str,
    solution: str | None,
    unit: bool,
    idxs: list[int],
    cost: float,
    costs: list[float],
    tmp_path: Path,
) -> None:
    inst = write(tmp_path, "inst.txt", FILES[parser])
    sol = "" if solution is None else write(tmp_path, "sol.txt", solution)
    data = parse_inst_and_initsol(
        make_env(parser, inst, verbose=0, initsol_path=sol, use_unit_costs=unit)
    )
    assert data.init_sol.idxs == idxs
    assert data.init_sol.cost == cost
    assert data.inst.costs == costs


def test_file_data_attributes_refer_into_the_record(tmp_path: Path) -> None:
    path = write(tmp_path, "inst.txt", FILES["CVRP"])
    data = parse_inst_and_initsol(make_env("CVRP", path, verbose=0))
    data.inst.cols.push_back([1])
    data.init_sol.cost = 2.5
    assert len(data.inst.cols) == 4
    assert data.init_sol.cost == 2.5
    data.inst.costs.append(9.0)  # a list attribute is a copy
    assert data.inst.costs == [4.0, 2.0, 1.5]

    inst, sol = data.inst, data.init_sol
    del data
    gc.collect()
    assert inst.rows == [[0, 2], [1, 2]]
    assert sol.idxs == [2, 0, 2]
    with pytest.raises(TypeError):
        cft.FileData()


@pytest.mark.parametrize(
    ("parser", "content", "error", "message"),
    [
        pytest.param(
            "RAIL",
            b"1 1\n1 1 \xff\n",
            ValueError,
            r"Invalid argument parsing \xff (as s)",
            id="byte",
        ),
        pytest.param(
            "RAIL",
            b"2 1\n1 1 99999\xfe\xfd \n",
            IndexError,
            "Out of range parsing 99999\\xfe\\xfd  (as s)",
            id="out-of-range-bytes",
        ),
        pytest.param(
            "SCP",
            b"1 1\n\xc3\xa9t\xc3\n",
            ValueError,
            "Invalid argument parsing \u00e9t\\xc3 (as f)",
            id="utf8-and-cut-sequence",
        ),
        pytest.param(
            "RAIL",
            "1 1\n1 1 \u00e9\n".encode(),
            ValueError,
            "Invalid argument parsing \u00e9 (as s)",
            id="utf8-unchanged",
        ),
    ],
)
def test_error_text_with_bytes_that_are_not_utf8(
    parser: str, content: bytes, error: type[Exception], message: str, tmp_path: Path
) -> None:
    path = write(tmp_path, "inst.txt", content)
    with pytest.raises(error) as raised:
        parse_inst_and_initsol(make_env(parser, path, verbose=0))
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("parser", "content", "error", "message"),
    [
        pytest.param(
            "SCP",
            "40000 1\n",
            IndexError,
            "Out of range parsing 40000 1 (as s)",
            id="range-is-index-error",
        ),
        pytest.param(
            "RAIL",
            "2 1\n1 1 3\n",
            ValueError,
            "Invalid file format: not a RAIL instance?",
            id="format",
        ),
        pytest.param(
            "MPS",
            "ROWS\n G A\n",
            ValueError,
            "Invalid file format: not a MPS instance?",
            id="mps-cut-short",
        ),
        pytest.param(
            "RAIL",
            "1 3\n1 1 1",
            ValueError,
            "Invalid argument parsing f",
            id="last-line-not-read-twice",
        ),
    ],
)
def test_reader_errors_reach_python_with_their_type(
    parser: str, content: str, error: type[Exception], message: str, tmp_path: Path
) -> None:
    path = write(tmp_path, "inst.txt", content)
    with pytest.raises(error) as raised:
        parse_inst_and_initsol(make_env(parser, path, verbose=0))
    assert str(raised.value) == message


def test_negative_row_count_is_a_value_error(tmp_path: Path) -> None:
    path = write(tmp_path, "inst.txt", "-1 1\n1 0\n")
    with pytest.raises(ValueError):  # noqa: PT011 - the container library words the message
        parse_inst_and_initsol(make_env("RAIL", path, verbose=0))


def test_benchmark_file_prints_its_size(
    shared_data: Path, capfd: pytest.CaptureFixture[str]
) -> None:
    path = shared_data / "scp" / "scp41.txt"
    data = parse_inst_and_initsol(make_env("SCP", path))
    assert capfd.readouterr().out == (
        f"CFT> Parsing SCP instance from {path}\n\nCFT> Instance size: 200 x 1000.\n"
    )
    assert len(data.inst.rows) == 200
    assert len(data.inst.cols) == 1000
    assert len(data.inst.cols.idxs) == 4009
