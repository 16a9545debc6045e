"""Smoke test of a sanitizer-built module (run by scripts/sanitizer_python.sh).

Imports the module, reads an instance from a file in every format, solves it, and
checks each result with a cover test written here; rail507 from the shared data is
solved too when it is there, an instance given as arrays (and one whose offsets point
past its entries, which must be refused) by both builds' portfolio, and an instance of
40000 rows by the 32-bit-row build.
A sanitizer report aborts the interpreter, which fails the step; a wrong result fails
it through an assertion.
"""

from __future__ import annotations

import os
import sys
import tempfile
from pathlib import Path

import cft
from cft import _bindings as b
from cft import _engine

ROOT = Path(__file__).resolve().parents[2]
RAIL507 = ROOT.parent / "shared" / "data" / "rail" / "rail507"

# One instance of 4 rows and 4 columns in every format; the optimum is columns 1 and 2
# (cost 3), which the initial-solution file names with a wrong cost of 99; the CVRP
# file holds the cover of columns 1 and 3 (cost 6).
FILES = {
    "SCP": "4 4\n2 1 2 5\n2\n1 2\n1\n2\n2\n3 4\n2\n3 4\n",
    "RAIL": "4 4\n2 1 1\n1 2 1 2\n2 2 3 4\n5 2 3 4\n",
    "CVRP": "4 4\n2 2 0\n1 1 0 1\n2 2 2 3\n5 5 2 3\n1 3\n",
    "MPS": (
        "ROWS\n N obj\n G r0\n G r1\n G r2\n G r3\nCOLUMNS\n"
        " a obj 2 r0 1\n b obj 1 r0 1 r1 1\n c obj 2 r2 1 r3 1\n d obj 5 r2 1 r3 1\nRHS\n"
    ),
}


def check(inst: b.Instance, res: b.CftResult) -> None:
    covered = set()
    for j in res.sol.idxs:
        covered.update(inst.cols.idxs[inst.cols.begs[j] : inst.cols.begs[j + 1]])
    assert covered == set(range(len(inst.rows))), res
    assert res.dual.cost <= res.sol.cost + 1e-3, res


def main() -> int:
    module = Path(b.__file__).resolve()
    expected = Path(os.environ["PYTHONPATH"]).resolve()
    assert expected in module.parents, f"loaded {module}, not the sanitizer build in {expected}"
    with tempfile.TemporaryDirectory() as tmp:
        initsol = Path(tmp) / "initsol"
        initsol.write_text("99 1 2\n")
        for parser, text in FILES.items():
            path = Path(tmp) / parser
            path.write_text(text)
            env = cft.Environment()
            env.verbose = 0
            env.parser = parser
            env.inst_path = str(path)
            data = cft.parse_inst_and_initsol(env)
            res = cft.run(env, data.inst, data.init_sol)
            check(data.inst, res)
            assert res.sol.cost == 3.0, (parser, res)
            env.initsol_path = str(initsol)
            data = cft.parse_inst_and_initsol(env)
            assert list(data.init_sol.idxs) == [1, 2]
            res = cft.run(env, data.inst, data.init_sol)
            check(data.inst, res)
    if RAIL507.is_file():
        env = cft.Environment()
        env.verbose = 0
        env.inst_path = str(RAIL507)
        env.time_limit = 10.0  # counted from the construction of env, reading included
        data = cft.parse_inst_and_initsol(env)
        res = cft.run(env, data.inst, data.init_sol)
        check(data.inst, res)
        print(f"rail507: cost {res.sol.cost}, lb {res.dual.cost}")
    # Arrays from Python, at both row widths: an indptr that points past the entries is
    # refused before any entry is read through it; sound arrays give an instance that
    # the portfolio solves (columns 1 and 2 of the instance above, cost 3, and beyond
    # 32767 rows a WideInstance of the same columns).
    for nrows in (3, 40000):
        try:
            _engine.from_csc([0, 5, 1], [0], [1.0], nrows, [1.0, 1.0])
        except ValueError:
            pass
        else:
            msg = "from_csc took an indptr beyond its indices"
            raise AssertionError(msg)
    for nrows, kind in ((4, b.Instance), (40004, _engine.WideInstance)):
        idxs = [0, 0, 1, 2, 3, 2, 3, *range(4, nrows)]
        begs = [0, 1, 3, 5, 7, *range(8, nrows + 4)]
        costs = [2, 1, 2, 5, *([1] * (nrows - 4))]
        inst = _engine.from_csc(begs, idxs, [1.0] * len(idxs), nrows, costs)
        assert type(inst) is kind, type(inst)
        env = b.Environment()
        env.verbose = 0
        options = _engine.SolveOptions(threads=2, runs=1, search="local", local_stale_moves=1000)
        rep = _engine.solve(inst, b.Solution(), env, options)
        assert (sorted(rep.columns)[:2], rep.cost) == ([1, 2], nrows - 1.0), rep
    # Beyond 32767 rows cft.solve takes a WideInstance: 40000 rows, where the two
    # overlapping columns (cost 5) beat the one that covers everything (cost 6).
    nrows = 40000
    wide = [(range(30000), 3.0), (range(20000, nrows), 2.0), (range(nrows), 6.0)]
    result = cft.solve(wide, time_limit=30)
    assert (result.columns, result.cost) == ((0, 1), 5.0), result
    print("sanitizer smoke test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
