"""The module function ``run``: results, argument rules, progress lines and entry checks."""

from __future__ import annotations

import math
import random
import re
import subprocess
import sys

import pytest
from conftest import build_instance

from cft import _bindings as b

FLT_MAX = 3.4028234663852886e38


def quiet(**settings) -> b.Environment:
    env = b.Environment()
    env.verbose = 0
    for name, value in settings.items():
        setattr(env, name, value)
    return env


def random_instance(rows: int, cols: int, density: float, max_cost: int, seed: int) -> b.Instance:
    """A prepared random instance in which every row has at least one column."""
    rng = random.Random(seed)
    lists: list[list[int]] = [[] for _ in range(cols)]
    for r in range(rows):
        members = [j for j in range(cols) if rng.random() < density] or [rng.randrange(cols)]
        for j in members:
            lists[j].append(r)
    return build_instance(lists, [float(rng.randint(1, max_cost)) for _ in range(cols)])


def assert_cover(inst: b.Instance, res: b.CftResult) -> None:
    covered = set()
    for j in res.sol.idxs:
        covered.update(inst.cols.idxs[inst.cols.begs[j] : inst.cols.begs[j + 1]])
    assert covered == set(range(len(inst.rows)))
    assert res.sol.cost == sum(inst.costs[j] for j in res.sol.idxs)  # integer costs: exact
    assert res.dual.cost <= res.sol.cost


def without_times(text: str) -> str:
    return re.sub(r"\d+\.\d\ds", "T", text)


def test_run_solves_a_model_worked_out_by_hand():
    """Rows 0..3.

    col 0: rows 0, 1   cost 3       col 3: row 2       cost 2
    col 1: rows 1, 2   cost 3       col 4: row 3       cost 2
    col 2: rows 2, 3   cost 3       col 5: rows 0..3   cost 7

    Covers: {0, 2} costs 6; {5} costs 7; anything with col 3 or 4 costs more than 6.
    """
    inst = build_instance([[0, 1], [1, 2], [2, 3], [2], [3], [0, 1, 2, 3]], [3, 3, 3, 2, 2, 7])
    before = (inst.cols.idxs, inst.cols.begs, inst.rows, inst.costs)
    init = b.Solution()
    init.idxs = [5]
    init.cost = 7.0
    res = b.run(quiet(), inst, init)
    assert isinstance(res, b.CftResult)
    assert sorted(res.sol.idxs) == [0, 2]
    assert res.sol.cost == 6.0
    assert len(res.dual.idxs) == 4
    assert res.dual.cost <= 6.0
    assert (inst.cols.idxs, inst.cols.begs, inst.rows, inst.costs) == before
    assert (init.idxs, init.cost) == ([5], 7.0)


def test_run_signature_and_argument_rules(small_instance):
    assert b.run.__doc__.endswith("Run the talvex solver.\n")
    env, sol = quiet(), b.Solution()
    with pytest.raises(TypeError):
        b.run(env=env, inst=small_instance, sol=sol)
    for args in ((None, small_instance, sol), (env, None, sol), (env, small_instance, None)):
        with pytest.raises(TypeError):
            b.run(*args)
    with pytest.raises(TypeError):
        b.run(env, small_instance, [0, 2])
    with pytest.raises(TypeError):
        b.run(env, small_instance)


@pytest.mark.parametrize("seed", range(6))
def test_run_returns_covers_with_their_cost(seed):
    inst = random_instance(30 + 10 * seed, 150, 0.06, 40, seed)
    assert_cover(inst, b.run(quiet(), inst, b.Solution()))


def test_fresh_environments_repeat_and_a_reused_one_continues(capfd):
    inst = random_instance(80, 600, 0.04, 60, seed=42)

    def solve(env):
        res = b.run(env, inst, b.Solution())
        return res, without_times(capfd.readouterr().out)

    first, second = b.Environment(), b.Environment()
    first.verbose = second.verbose = 3
    res_a, out_a = solve(first)
    res_b, out_b = solve(second)
    assert (res_a.sol.idxs, res_a.sol.cost) == (res_b.sol.idxs, res_b.sol.cost)
    assert (res_a.dual.idxs, res_a.dual.cost) == (res_b.dual.idxs, res_b.dual.cost)
    assert out_a == out_b
    # The second call on each starts where the first left the random state: both agree
    # with each other, and the search takes another path than a fresh one.
    res_a2, out_a2 = solve(first)
    _, out_b2 = solve(second)
    assert out_a2 == out_b2
    assert out_a2 != out_a
    assert_cover(inst, res_a2)


LEVELS = {
    2: [r"^REFN> +\d+: Best solution", r"^REFN> +\d+: Fixed cost"],
    3: [
        r"^3PHS> Three-phase iteration \d+:$",
        r"^3PHS> Remaining rows: ",
        r"^3PHS> Best solution: ",
    ],
    4: [
        r"^SUBG> Subgradient start: ",
        r"^SUBG> +\d+: LB: ",
        r"^SUBG> Subgradient ended in ",
        r"^HEUR> Heuristic phase ended in ",
        r"^CFIX> Fixing \d+ columns",
    ],
    5: [r"^SUBG> +\d+: Current lower bound: ", r"^HEUR> +\d+: Greedy solution "],
}


@pytest.mark.parametrize("verbose", range(6))
def test_progress_lines_appear_exactly_at_their_levels(capfd, verbose):
    inst = random_instance(60, 400, 0.05, 50, seed=3)
    print("before", flush=True)
    b.run(quiet(verbose=verbose), inst, b.Solution())
    print("after", flush=True)
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == "before"
    assert lines[-1] == "after"
    body = [line for line in lines[1:-1] if line]
    for level, patterns in LEVELS.items():
        for pattern in patterns:
            found = any(re.search(pattern, line) for line in body)
            assert found == (verbose > level - 1), (level, pattern)
    prefixes = ("REFN> ", "3PHS> ", "SUBG> ", "HEUR> ", "CFIX> ")
    assert all(line.startswith(prefixes) for line in body)
    assert not any("nan" in line for line in body)


def test_settings_that_end_the_search_early(capfd):
    inst = random_instance(80, 500, 0.04, 30, seed=5)

    # A time limit that has passed still lets the first pass find a cover.
    res = b.run(quiet(time_limit=0.0, verbose=3), inst, b.Solution())
    assert_cover(inst, res)
    out = capfd.readouterr().out
    assert out.count("3PHS> Three-phase iteration") == 1
    assert "REFN>" not in out

    # Without heuristic iterations the heuristic phase only prints its end line.
    res = b.run(quiet(heur_iters=0, verbose=4), inst, b.Solution())
    assert_cover(inst, res)
    heur = [line for line in capfd.readouterr().out.splitlines() if line.startswith("HEUR>")]
    assert heur
    assert all(line.startswith("HEUR> Heuristic phase ended in ") for line in heur)


def test_an_instance_without_rows(capfd):
    res = b.run(quiet(verbose=5), b.Instance(), b.Solution())
    assert (res.sol.idxs, res.sol.cost) == ([], FLT_MAX)
    assert (res.dual.idxs, res.dual.cost) == ([], 0.0)
    out = capfd.readouterr().out
    assert "free rows 0%" in out
    assert "nan" not in out

    # Columns without rows: an initial solution is a cover and is kept as given.
    inst = build_instance([[], []], [2.0, 1.0])
    init = b.Solution()
    init.idxs, init.cost = [1], 1.0
    res = b.run(quiet(), inst, init)
    assert (res.sol.idxs, res.sol.cost) == ([1], 1.0)


def test_an_initial_solution_is_kept_unless_a_strictly_cheaper_one_is_found():
    inst = build_instance([[0, 1], [2, 3], [0], [1], [2], [3]], [2, 2, 3, 3, 3, 3])
    init = b.Solution()
    init.idxs, init.cost = [1, 0], 4.0
    res = b.run(quiet(), inst, init)
    assert (res.sol.idxs, res.sol.cost) == ([1, 0], 4.0)
    init.idxs, init.cost = [2, 3, 4, 5], 12.0
    res = b.run(quiet(), inst, init)
    assert res.sol.cost == 4.0
    assert_cover(inst, res)
    # A column listed twice is one column of the cover, kept once with the stated cost.
    init.idxs, init.cost = [1, 0, 1], 4.0
    res = b.run(quiet(), inst, init)
    assert (res.sol.idxs, res.sol.cost) == ([1, 0], 4.0)


def test_costs_that_reach_the_largest_float_still_give_a_cover():
    # An MPS file without an objective row gives every column the cost FLT_MAX.
    inst = build_instance([[0, 1], [1, 2], [2, 3], [3, 0], [0], [2]], [FLT_MAX] * 6)
    res = b.run(quiet(), inst, b.Solution())
    covered = set()
    for j in res.sol.idxs:
        covered.update(inst.cols.idxs[inst.cols.begs[j] : inst.cols.begs[j + 1]])
    assert covered == {0, 1, 2, 3}
    assert res.sol.cost == math.inf  # at least two columns of FLT_MAX


def spoil_begs(env, inst, sol):
    begs = inst.cols.begs
    begs[-1] += 1
    inst.cols.begs = begs


def spoil_row_index(env, inst, sol):
    idxs = inst.cols.idxs
    idxs[0] = -1
    inst.cols.idxs = idxs


def add_column(env, inst, sol):
    inst.add([3], 1.0)


def nan_initial_cost(env, inst, sol):
    sol.idxs, sol.cost = [0, 2], math.nan


def initial_cost(cost):
    def spoil(env, inst, sol):
        sol.idxs, sol.cost = [0, 2], cost

    return spoil


def setting(obj_name, field, value):
    def spoil(env, inst, sol):
        setattr({"env": env, "inst": inst, "sol": sol}[obj_name], field, value)

    return spoil


PREPARE_AGAIN = "call prepare() after changing the columns."
# (id, how the input is spoiled, expected error, expected message)
REFUSED = [
    ("costs-length", setting("inst", "costs", [1.0, 1.0]), RuntimeError,
     "Instance has 2 costs for 3 columns."),
    ("negative-cost", setting("inst", "costs", [1.0, -2.0, 1.0]), RuntimeError,
     "Column 1 has cost -2; costs must be finite and non-negative."),
    ("nan-cost", setting("inst", "costs", [1.0, math.nan, 1.0]), RuntimeError,
     "Column 1 has cost nan; costs must be finite and non-negative."),
    ("inf-cost", setting("inst", "costs", [math.inf, 1.0, 1.0]), RuntimeError,
     "Column 0 has cost inf; costs must be finite and non-negative."),
    ("begs", spoil_begs, RuntimeError,
     "Invalid matrix: the last entry of begs is 5 but idxs holds 4 elements."),
    ("negative-row", spoil_row_index, RuntimeError, "Column 0 lists the negative row index -1."),
    ("stale-rows", add_column, RuntimeError,
     "Column 3 lists row 3 but the instance has 3 rows; " + PREPARE_AGAIN),
    ("not-transpose", setting("inst", "rows", [[0], [0], [1, 2]]), RuntimeError,
     "Row 1 does not list the columns that cover it; " + PREPARE_AGAIN),
    ("uncovered-row", setting("inst", "rows", [[0], [0, 1], [2], []]), RuntimeError,
     "Item 3 not contained in any set."),
    ("alpha", setting("env", "alpha", 1.0), ValueError, "alpha must be greater than 1, got 1."),
    ("min-fixing-0", setting("env", "min_fixing", 0.0), ValueError,
     "min_fixing must lie in (0, 1], got 0."),
    ("min-fixing-2", setting("env", "min_fixing", 2.0), ValueError,
     "min_fixing must lie in (0, 1], got 2."),
    ("time-limit", setting("env", "time_limit", math.nan), ValueError,
     "time_limit must be a number, got nan."),
    ("epsilon", setting("env", "epsilon", math.nan), ValueError,
     "epsilon must be a number, got nan."),
    ("beta", setting("env", "beta", math.nan), ValueError, "beta must be a number, got nan."),
    ("abs-subgrad-exit", setting("env", "abs_subgrad_exit", math.nan), ValueError,
     "abs_subgrad_exit must be a number, got nan."),
    ("rel-subgrad-exit", setting("env", "rel_subgrad_exit", math.nan), ValueError,
     "rel_subgrad_exit must be a number, got nan."),
    ("init-index", setting("sol", "idxs", [0, 7]), ValueError,
     "Initial solution lists column 7, but the instance has 3 columns."),
    ("init-not-cover", setting("sol", "idxs", [1]), ValueError,
     "Initial solution does not cover row 0."),
    ("init-nan-cost", nan_initial_cost, ValueError,
     "Initial solution cost must be a number, got nan."),
    ("init-inf-cost", initial_cost(math.inf), ValueError,
     "Initial solution cost must be finite, got inf."),
    ("init-minus-inf-cost", initial_cost(-math.inf), ValueError,
     "Initial solution cost must be finite, got -inf."),
]  # fmt: skip


@pytest.mark.parametrize(
    ("spoil", "error", "message"), [pytest.param(*case[1:], id=case[0]) for case in REFUSED]
)
def test_run_refuses_what_it_cannot_search(small_instance, spoil, error, message):
    env, sol = quiet(), b.Solution()
    spoil(env, small_instance, sol)
    with pytest.raises(error) as info:
        b.run(env, small_instance, sol)
    assert str(info.value) == message


def test_a_closed_output_does_not_end_the_search():
    # The reader of the progress lines goes away after one line (as `| head -1` does).
    child = subprocess.Popen(
        [sys.executable, "-c", CLOSED_OUTPUT_CHILD],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    assert child.stdout is not None
    assert child.stdout.readline().startswith(("REFN>", "3PHS>", "SUBG>"))
    child.stdout.close()
    _, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    assert err.startswith("cover cost ")


CLOSED_OUTPUT_CHILD = """
import random, sys
from cft import _bindings as b
rng = random.Random(1)
inst = b.Instance()
for j in range(300):
    inst.add(sorted(rng.sample(range(60), 4)), float(rng.randint(1, 30)))
inst.prepare()
env = b.Environment()
env.verbose = 5
res = b.run(env, inst, b.Solution())
sys.stderr.write(f"cover cost {res.sol.cost}")
"""
