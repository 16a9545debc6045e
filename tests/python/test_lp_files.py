"""LP files (CPLEX's LP format) as the modeling libraries write them: read back into the
instance they were written from, solved from a file, standard input and a pipe, and
refused at their line when they are no covering model. MPS files cut short or read with
a liberty (an objective constant, continuous columns) beside them."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import run_cli

import cft
from cft.io import read_file


def covering(seed: int) -> tuple[list[list[int]], list[float]]:
    """Rows (the columns covering each) of a small random instance whose columns cost
    1..n, so that each column is known by its cost; every column covers some row."""
    rng = np.random.default_rng(seed)
    nrows, ncols = 12, 20
    rows = [sorted(rng.choice(ncols, size=3, replace=False).tolist()) for _ in range(nrows)]
    for j in range(ncols):  # no column left out of every row
        if not any(j in row for row in rows):
            rows[j % nrows] = sorted({*rows[j % nrows], j})
    return rows, [float(j + 1) for j in range(ncols)]


def write_pulp(rows, costs, path: Path) -> None:
    pulp = pytest.importorskip("pulp")
    prob = pulp.LpProblem("cover", pulp.LpMinimize)
    # PuLP 3 asks for add_variable; PuLP 2 has only the constructor.
    new = getattr(prob, "add_variable", None) or pulp.LpVariable
    x = [new(f"x{j:03d}", 0, 1, cat="Binary") for j in range(len(costs))]
    prob += pulp.lpSum(c * v for c, v in zip(costs, x, strict=True))
    for r, row in enumerate(rows):
        prob += pulp.lpSum(x[j] for j in row) >= 1, f"row{r:03d}"
    prob.writeLP(str(path))


def write_pyomo(rows, costs, path: Path) -> None:
    pyo = pytest.importorskip("pyomo.environ")
    m = pyo.ConcreteModel()
    m.J = pyo.RangeSet(0, len(costs) - 1)
    m.R = pyo.RangeSet(0, len(rows) - 1)
    m.x = pyo.Var(m.J, domain=pyo.Binary)
    m.cost = pyo.Objective(expr=sum(c * m.x[j] for j, c in enumerate(costs)))
    m.cover = pyo.Constraint(m.R, rule=lambda m, r: sum(m.x[j] for j in rows[r]) >= 1)
    m.write(str(path), io_options={"symbolic_solver_labels": True})


def write_highs(rows, costs, path: Path) -> None:
    highspy = pytest.importorskip("highspy")
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    n = len(costs)
    h.addVars(n, np.zeros(n), np.ones(n))
    h.changeColsCost(n, np.arange(n, dtype=np.int32), np.array(costs))
    h.changeColsIntegrality(
        n, np.arange(n, dtype=np.int32), np.array([highspy.HighsVarType.kInteger] * n)
    )
    for row in rows:
        h.addRow(1.0, highspy.kHighsInf, len(row), np.array(row, dtype=np.int32), np.ones(len(row)))
    h.writeModel(str(path))


WRITERS = {"pulp": write_pulp, "pyomo": write_pyomo, "highs": write_highs}


def as_columns(begs, idxs, costs) -> set[tuple[float, tuple[int, ...]]]:
    """Each column as (cost, its rows), whatever order the file lists the columns in."""
    return {
        (float(costs[j]), tuple(sorted(int(r) for r in idxs[begs[j] : begs[j + 1]])))
        for j in range(len(costs))
    }


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_an_lp_file_of_each_writer_reads_as_its_model_and_solves(tmp_path, writer):
    rows, costs = covering(seed=len(writer))
    path = tmp_path / "model.lp"
    WRITERS[writer](rows, costs, path)
    parsed = read_file(path)
    assert (parsed.format, parsed.nrows, parsed.notes) == ("LP", len(rows), [])
    expected = {
        (c, tuple(r for r, row in enumerate(rows) if j in row)) for j, c in enumerate(costs)
    }
    assert as_columns(parsed.begs, parsed.idxs, parsed.costs) == expected
    from_file = cft.solve(path, threads=1, time_limit=30)
    direct = cft.solve([(list(rs), c) for c, rs in expected], threads=1, time_limit=30)
    assert from_file.status == direct.status == "optimal"
    assert from_file.cost == direct.cost


def test_an_lp_file_is_told_by_its_content_from_standard_input_and_a_file_of_any_name(
    tmp_path, capfd
):
    rows, costs = covering(seed=4)
    lp = tmp_path / "model.lp"
    write_pulp(rows, costs, lp)
    unnamed = tmp_path / "model.txt"
    unnamed.write_bytes(lp.read_bytes())
    code, out, err = run_cli(capfd, "solve", str(unnamed), "--json", "--seed", "3")
    assert code == 0, err
    expected = json.loads(out)
    proc = subprocess.run(
        [sys.executable, "-m", "cft", "solve", "-", "--json", "--seed", "3"],
        input=lp.read_bytes(),
        capture_output=True,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout)
    assert got["settings"]["format"] == expected["settings"]["format"] == "lp"
    assert (got["cost"], got["columns"]) == (expected["cost"], expected["columns"])


MODEL = "Minimize\n obj: 2 x + 3 y + z\nSubject To\n c1: x + y >= 1\n c2: y + z >= 1\n"


@pytest.mark.parametrize(
    ("text", "line", "reason"),
    [
        pytest.param(
            "Maximize\n obj: x\nEnd\n",
            1,
            "the model maximises; a covering model minimises",
            id="max",
        ),
        pytest.param(
            MODEL + " c3: x + z <= 1\nEnd\n",
            6,
            "row 'c3' is a '<=' row; a covering model has only '>= 1' rows",
            id="le-row",
        ),
        pytest.param(
            MODEL + " c3: x + z >= 2\nEnd\n",
            6,
            "row 'c3' has right-hand side 2; a covering row needs 1",
            id="rhs",
        ),
        pytest.param(
            MODEL + " c3: x\n  + 0.5 z >= 1\nEnd\n",
            7,
            "column 'z' has coefficient 0.5 in row 'c3'; a covering model has only coefficients 1",
            id="coefficient-on-a-continued-line",
        ),
        pytest.param(
            "Minimize\n obj: 2 x - y\nSubject To\n c1: x + y >= 1\nEnd\n",
            2,
            "column 'y' has cost -1; a covering model has non-negative costs",
            id="negative-cost",
        ),
        pytest.param(
            MODEL + "Bounds\n 0 <= y <= 4\nEnd\n",
            7,
            "column 'y' has the bounds 0..4; a covering model has 0-1 columns",
            id="bound",
        ),
        pytest.param(
            MODEL + "Bounds\n y = 1\nEnd\n",
            7,
            "column 'y' is fixed at 1; a covering model has 0-1 columns",
            id="fixed-in-a-row",
        ),
        pytest.param(
            MODEL + "SOS\n s1: S1:: x:1 y:2\nEnd\n",
            7,
            "the section 'SOS' has no place in a covering model",
            id="sos",
        ),
        pytest.param(
            MODEL + "Binaries\n x y z\n",
            8,
            "the file ends without 'end'; is it cut short?",
            id="cut-short",
        ),
        pytest.param(
            MODEL + " c3: x + >= 1\nEnd\n",
            6,
            "expected a column name, found '>='",
            id="sign-without-a-column",
        ),
    ],
)
def test_a_bad_lp_file_is_refused_at_its_line(tmp_path, capfd, text, line, reason):
    path = tmp_path / "model.lp"
    path.write_text(text)
    code, out, err = run_cli(capfd, "solve", str(path))
    assert (code, out) == (2, "")
    assert err.splitlines()[0] == f"cft: error: {path}:{line}: {reason} (read as lp)"


@pytest.mark.parametrize(
    ("name", "text", "notes"),
    [
        pytest.param(
            "model.lp",
            # As Pyomo writes a constant: a column fixed at 1 in no row.
            "min\n obj: +7 ONE + 2 x + 3 y\nst\n c: x + y >= 1\n"
            "bounds\n 1 <= ONE <= 1\nbinary\n x\nend\n",
            [
                ":6: the objective's constant 7 is left out: costs and bounds count the "
                "columns alone",
                ":2: 1 continuous column ('y' the first), in neither the binary nor the general "
                "section, read as 0-1",
            ],
            id="lp",
        ),
        pytest.param(
            "model.mps",
            "NAME m\nROWS\n N o\n G c\nCOLUMNS\n x o 2 c 1\n y o 3 c 1\nRHS\n r o -7 c 1\n"
            "BOUNDS\n BV b x\nENDATA\n",
            [
                ":9: the objective row's right-hand side -7, a constant of the objective, is "
                "left out: costs and bounds count the columns alone",
                ":7: 1 continuous column ('y' the first), outside the integer markers and "
                "without a BV bound, read as 0-1",
            ],
            id="mps",
        ),
    ],
)
def test_a_model_read_with_a_liberty_says_so_once_per_kind(tmp_path, capfd, name, text, notes):
    path = tmp_path / name
    path.write_text(text)
    expected = [f"{path}{note}" for note in notes]
    with pytest.warns(cft.ModelWarning) as caught:
        inst = cft.read(path)
    assert [str(w.message) for w in caught] == expected
    assert list(inst.costs) == [2.0, 3.0]
    code, out, err = run_cli(capfd, "solve", str(path), "--verbose", "0")
    assert code == 0
    assert err.splitlines() == [f"cft: warning: {line}" for line in expected]
    assert out.startswith("Cost 2,")


@pytest.mark.parametrize(
    ("text", "line", "section"),
    [
        pytest.param(
            "NAME m\nROWS\n N o\n G r0\nCOLUMNS\n x o 1 r0 1\n", 7, "COLUMNS", id="columns"
        ),
        pytest.param(
            "NAME m\nROWS\n N o\n G r0\nCOLUMNS\n x o 1 r0 1\nRHS\n r r0 1\n", 9, "RHS", id="rhs"
        ),
    ],
)
def test_an_mps_file_cut_short_says_so(tmp_path, capfd, text, line, section):
    path = tmp_path / "cut.mps"
    path.write_text(text)
    code, _, err = run_cli(capfd, "solve", str(path))
    assert code == 2
    assert err.splitlines()[0] == (
        f"cft: error: {path}:{line}: the file ends in the {section} section, without ENDATA; "
        "is it cut short? (read as mps)"
    )
