"""Properties of every search result, on random instances of varied shapes.

For each instance drawn here (few or many rows, rows listed twice in a column, columns
that cost nothing or cover nothing, one column covering everything, unit costs, with or
without an initial solution), ``run`` must return distinct column indices that cover
every row, a cost equal to the sum of those columns' costs, and a lower bound that does
not exceed that cost. On instances small enough to enumerate, the cost is not below the
optimum and the bound not above it. The portfolio's solve, in each search mode, must do
the same, return no redundant column when a local search had the last word, and never
be dearer than the initial solution.

Float tolerance: the solver adds the cost of the columns it fixed to the cost of the
rest of its solution, so its sum groups the same float terms differently from the
recomputation here (in the order of the returned columns). Two float sums of the same n
non-negative terms in different orders differ by at most 2(n-1)u times the exact sum
(u = 2**-24, the unit roundoff), so that is the tolerance; with integer costs and
sums below 2**24 both sums are exact and the tolerance is never used. The bound is a sum
of one multiplier per row and one reduced cost per column, so it gets (rows + columns)
times u times the magnitudes involved. The runs end by their own rules (few heuristic
iterations); the time limit is only a guard against a hang.
"""

from __future__ import annotations

import itertools
import struct
from dataclasses import dataclass

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from cft import _bindings as b
from cft import _engine as e

UNIT_ROUNDOFF = 2.0**-24
MAX_ENUMERATED_COLUMNS = 12


def f32(x: float) -> float:
    """Rounds to single precision, as the module stores every cost."""
    return float(struct.unpack("f", struct.pack("f", x))[0])


def f32_sum(values: list[float]) -> float:
    """Adds in single precision, left to right, as a float accumulator in C++ would."""
    total = 0.0
    for v in values:
        total = f32(total + v)
    return total


@dataclass
class Drawn:
    nrows: int
    cols: list[list[int]]
    costs: list[float]
    init: list[int]


@st.composite
def instances(draw: st.DrawFn) -> Drawn:
    nrows = draw(st.one_of(st.integers(1, 6), st.integers(7, 40), st.integers(41, 400)))
    ncols = draw(st.integers(1, 60))
    row = st.integers(0, nrows - 1)
    cols = [draw(st.lists(row, max_size=min(nrows, 12))) for _ in range(ncols)]
    # A column listing a row twice, and one covering nothing.
    if draw(st.booleans()):
        j = draw(st.integers(0, ncols - 1))
        cols[j] += cols[j][:2] or [draw(row)] * 2
    if draw(st.booleans()):
        cols.append([])
    if draw(st.booleans()):
        cols.insert(draw(st.integers(0, len(cols))), list(range(nrows)))
    # Every row must be covered: rows no column lists go to randomly chosen columns.
    covered = {r for col in cols for r in col}
    for r in range(nrows):
        if r not in covered:
            cols[draw(st.integers(0, len(cols) - 1))].append(r)
    cost_kind = draw(st.sampled_from(["unit", "integer", "real", "with-zeros"]))
    if cost_kind == "unit":
        costs = [1.0] * len(cols)
    elif cost_kind == "integer":
        costs = [float(draw(st.integers(0, 1000))) for _ in cols]
    elif cost_kind == "real":
        real = st.floats(0.0, 1e4, allow_nan=False, allow_infinity=False)
        costs = [f32(draw(real)) for _ in cols]
    else:
        costs = [float(draw(st.sampled_from([0, 0, 1, 5, 30]))) for _ in cols]
    init: list[int] = []
    if draw(st.booleans()):
        # Every column, a cover: the search starts from a valid but poor solution.
        init = list(range(len(cols)))
    return Drawn(nrows, cols, costs, init)


def optimum(d: Drawn) -> float:
    """The cheapest cover by enumeration, summed in single precision in index order."""
    best = float("inf")
    every = set(range(d.nrows))
    for k in range(1, len(d.cols) + 1):
        for subset in itertools.combinations(range(len(d.cols)), k):
            if {r for j in subset for r in d.cols[j]} == every:
                best = min(best, f32_sum([d.costs[j] for j in subset]))
    return best


@settings(
    max_examples=300,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[
        HealthCheck.too_slow,
        HealthCheck.data_too_large,
        HealthCheck.function_scoped_fixture,
    ],
)
@given(d=instances(), heur_iters=st.integers(1, 12), verbose=st.sampled_from([0, 0, 0, 5]))
def test_run_returns_a_cover_with_its_cost_and_a_bound_below_it(d, heur_iters, verbose, capfd):
    inst = b.Instance()
    for col, cost in zip(d.cols, d.costs, strict=True):
        inst.add(col, cost)
    inst.prepare()
    env = b.Environment()
    env.verbose = verbose
    env.heur_iters = heur_iters
    env.time_limit = 60.0
    init = b.Solution()
    init.idxs = d.init
    init.cost = f32_sum([d.costs[j] for j in d.init])

    res = b.run(env, inst, init)
    capfd.readouterr()  # the progress lines of verbose runs are not checked here

    idxs = list(res.sol.idxs)
    assert len(set(idxs)) == len(idxs), f"a column is listed twice: {idxs}"
    assert all(0 <= j < len(d.cols) for j in idxs), idxs
    assert {r for j in idxs for r in d.cols[j]} == set(range(d.nrows)), idxs
    terms = [d.costs[j] for j in idxs]
    exact = sum(terms)
    cost_tol = 2 * max(len(idxs) - 1, 0) * UNIT_ROUNDOFF * exact
    assert abs(res.sol.cost - f32_sum(terms)) <= cost_tol, (res.sol.cost, idxs)
    if d.init:
        assert res.sol.cost <= init.cost
    lb = res.dual.cost
    assert len(res.dual.idxs) == d.nrows
    scale = max(sum(abs(u) for u in res.dual.idxs), sum(d.costs), 1.0)
    lb_tol = (d.nrows + len(d.cols)) * UNIT_ROUNDOFF * scale
    assert lb <= res.sol.cost + lb_tol, (lb, res.sol.cost)
    if len(d.cols) <= MAX_ENUMERATED_COLUMNS:
        opt = optimum(d)
        assert res.sol.cost >= opt - cost_tol, (res.sol.cost, opt)
        assert lb <= opt + lb_tol, (lb, opt)


@settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
@given(
    d=instances(),
    search=st.sampled_from(["lagrangian", "local", "both"]),
    threads=st.sampled_from([1, 1, 2]),
    seed=st.integers(0, 3),
)
def test_solve_returns_a_checked_cover_in_every_search_mode(d, search, threads, seed):
    inst = b.Instance()
    for col, cost in zip(d.cols, d.costs, strict=True):
        inst.add(col, cost)
    inst.prepare()
    env = b.Environment()
    env.verbose = 0
    env.heur_iters = 3
    init = b.Solution()
    init.idxs = d.init
    init.cost = f32_sum([d.costs[j] for j in d.init])

    options = e.SolveOptions(
        threads=threads, seed=seed, search=search, local_stale_moves=300, handle_sigint=False
    )
    rep = e.solve(inst, init, env, options)

    idxs = list(rep.columns)
    assert str(rep.status) in {"optimal", "search finished"}, rep.status
    assert len(set(idxs)) == len(idxs), f"a column is listed twice: {idxs}"
    assert all(0 <= j < len(d.cols) for j in idxs), idxs
    every = set(range(d.nrows))
    assert {r for j in idxs for r in d.cols[j]} == every, idxs
    terms = [d.costs[j] for j in idxs]
    cost_tol = 2 * max(len(idxs) - 1, 0) * UNIT_ROUNDOFF * sum(terms)
    assert abs(rep.cost - f32_sum(terms)) <= cost_tol, (rep.cost, idxs)
    if d.init:
        assert rep.cost <= init.cost
    if search == "local":
        assert rep.bound == 0.0
        if rep.cost < init.cost or not d.init:  # the search's own cover, not the given one
            for j in idxs:
                rest = {r for k in idxs if k != j for r in d.cols[k]}
                assert rest != every, f"column {j} is redundant in {idxs}"
    if len(d.cols) <= MAX_ENUMERATED_COLUMNS:
        opt = optimum(d)
        assert rep.cost >= opt - cost_tol, (rep.cost, opt)
        assert rep.bound <= opt + (d.nrows + len(d.cols)) * UNIT_ROUNDOFF * max(sum(d.costs), 1.0)


@settings(
    max_examples=30,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
@given(d=instances(), whole=st.lists(st.integers(0, 1000), min_size=62, max_size=62))
def test_a_solve_does_not_depend_on_the_scale_of_the_costs(d, whole):
    """Whole-number costs times 1e-3 and 1e3 give the same cover and the bound times k."""
    import cft

    costs = [float(c) for c in whole[: len(d.cols)]]

    def solve(k: float) -> cft.Result:
        pairs = [(col, f32(c * k)) for col, c in zip(d.cols, costs, strict=True)]
        return cft.solve(pairs, threads=1, prove=False, heur_iters=3)

    ref = solve(1.0)
    for k in (1e-3, 1e3):
        res = solve(k)
        assert res.columns == ref.columns, k
        assert res.status == ref.status, k
        assert abs(res.cost - ref.cost * k) <= 1e-6 * ref.cost * k
        assert abs(res.lower_bound - ref.lower_bound * k) <= 1e-6 * ref.lower_bound * k
