"""Exact regression table of the search: every entry pins the path of one ``run``.

Each row runs the search to its own end (no time limit) and compares, exactly, the final
cost, the lower bound of the first pass (a single-precision value, written as the double
it converts to), the number of refinement passes and a digest of the sorted best
columns. A changed tie rule, a reordered float sum or a different random draw moves at
least one entry. A change meant to move the search updates this table in the same
commit and says why.
"""

from __future__ import annotations

import hashlib
import random
import re
from collections.abc import Callable

import pytest
from conftest import SHARED_DATA, build_instance

from cft import _bindings as b


def shared_file(relative: str, parser: str) -> Callable[[], b.Instance]:
    def load() -> b.Instance:
        path = SHARED_DATA / relative
        if not path.is_file():
            pytest.skip(f"no shared data at {path}")
        env = b.Environment()
        env.verbose = 0
        env.inst_path = str(path)
        env.parser = parser
        return b.parse_inst_and_initsol(env).inst

    return load


def repeated_rows_and_zero_costs() -> b.Instance:
    """120 rows, ~900 columns of 1-6 rows; every 7th column lists its first row twice,
    every 11th column costs 0, and rows no column reached get a column of their own."""
    rng = random.Random(2026)
    nrows = 120
    cols: list[list[int]] = []
    for j in range(900):
        rows = sorted(rng.sample(range(nrows), rng.randint(1, 6)))
        if j % 7 == 0:
            rows.append(rows[0])
        cols.append(rows)
    covered = {r for col in cols for r in col}
    cols += [[r] for r in range(nrows) if r not in covered]
    costs = [0.0 if j % 11 == 0 else float(rng.randint(1, 40)) for j in range(len(cols))]
    return build_instance(cols, costs)


# (id, instance, settings, cost, first-pass bound, passes, digest of the sorted columns)
TABLE = [
    ("scp41", shared_file("scp/scp41.txt", "SCP"), {}, 429.0, 420.3203430175781, 14,
     "17553fedd56b6ec1"),
    ("scp61", shared_file("scp/scp61.txt", "SCP"), {}, 140.0, 117.53438568115234, 14,
     "41867fbcf6010251"),
    ("scpa1", shared_file("scp/scpa1.txt", "SCP"), {}, 253.0, 242.13221740722656, 16,
     "f35e3db1563f69f2"),
    ("scpd1", shared_file("scp/scpd1.txt", "SCP"), {}, 60.0, 47.84835433959961, 14,
     "f3ecaa6d68fc05f7"),
    ("scpe1", shared_file("scp/scpe1.txt", "SCP"), {}, 5.0, 3.4229931831359863, 14,
     "368602b999cf1565"),
    ("rail507", shared_file("rail/rail507", "RAIL"), {"heur_iters": 10}, 175.0,
     170.41110229492188, 15, "c29b0798eabe5133"),
    ("generated", repeated_rows_and_zero_costs, {}, 24.0, 21.454669952392578, 14,
     "b2c7a73f63b7ea46"),
]  # fmt: skip


def digest(columns: list[int]) -> str:
    return hashlib.sha256(",".join(map(str, sorted(columns))).encode()).hexdigest()[:16]


@pytest.mark.parametrize(
    ("load", "settings", "cost", "bound", "passes", "columns"),
    [pytest.param(*row[1:], id=row[0]) for row in TABLE],
)
def test_search_path_is_unchanged(
    capfd: pytest.CaptureFixture[str],
    load: Callable[[], b.Instance],
    settings: dict[str, float | int],
    cost: float,
    bound: float,
    passes: int,
    columns: str,
) -> None:
    inst = load()
    env = b.Environment()
    env.verbose = 3  # one "iteration 0" line per refinement pass
    for name, value in settings.items():
        setattr(env, name, value)
    res = b.run(env, inst, b.Solution())
    out = capfd.readouterr().out
    found = (
        res.sol.cost,
        res.dual.cost,
        len(re.findall(r"^3PHS> Three-phase iteration 0:$", out, re.MULTILINE)),
        digest(res.sol.idxs),
    )
    assert found == (cost, bound, passes, columns)
