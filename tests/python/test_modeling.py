"""cft from PuLP (cft.pulp.CFT) and Pyomo (SolverFactory("cft")), against the real
libraries: covering models in the forms each library writes, the refusals, and what comes
back (values, objective, status, bound)."""

from __future__ import annotations

import itertools
import random
import subprocess
import sys

import pytest

import cft

# Three rows over three columns costing 1.1, 1.1 and 1: the Lagrangian bound (at most 1.6,
# the linear relaxation's, a multiple of the costs' unit 0.1) stays below the optimum 2.1,
# so the search alone cannot prove it.
TRIANGLE = ([[0, 1], [1, 2], [0, 2]], [1.1, 1.1, 1.0])
UNPROVEN = {"prove": False, "threads": 1, "runs": 1}


def covering_instance(seed: int) -> tuple[list[list[int]], list[float]]:
    """Rows (the columns covering each) and column costs of a small random instance."""
    rng = random.Random(seed)
    ncols = 9
    rows = [sorted(rng.sample(range(ncols), rng.randint(1, 3))) for _ in range(8)]
    return rows, [float(rng.randint(1, 6)) for _ in range(ncols)]


def optimum(rows: list[list[int]], costs: list[float]) -> float:
    best = float("inf")
    for chosen in itertools.product((0, 1), repeat=len(costs)):
        if all(any(chosen[j] for j in row) for row in rows):
            best = min(best, sum(c for c, x in zip(costs, chosen, strict=True) if x))
    return best


def test_import_cft_loads_neither_library_and_both_load_on_access():
    code = (
        "import sys, cft\n"
        "assert not {'pulp', 'pyomo', 'cft.pulp', 'cft.pyomo'} & set(sys.modules)\n"
        "print(cft.pulp.CFT.__name__)\n"
    )
    proc = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=False
    )
    assert (proc.returncode, proc.stdout.strip()) == (0, "CFT"), proc.stderr
    with pytest.raises(AttributeError, match="no attribute 'pulpy'"):
        _ = cft.pulpy


# --- PuLP ------------------------------------------------------------------------------


def variable(prob, name, low=0, up=1, cat="Integer"):
    """A variable of `prob`, as PuLP 3 asks (``add_variable``) or PuLP 2 has it."""
    pulp = pytest.importorskip("pulp")
    if hasattr(prob, "add_variable"):
        return prob.add_variable(name, low, up, cat=cat)
    return pulp.LpVariable(name, low, up, cat=cat)


def pulp_model(rows, costs, form):
    pulp = pytest.importorskip("pulp")
    prob = pulp.LpProblem("cover", pulp.LpMinimize)
    x = [variable(prob, f"x{j}") for j in range(len(costs))]
    prob += pulp.lpSum(c * v for c, v in zip(costs, x, strict=True))
    for r, row in enumerate(rows):
        total = pulp.lpSum(x[j] for j in row)
        forms = {"ge": total >= 1, "le": 1 <= total, "neg": -total <= -1}  # noqa: SIM300
        prob += forms[form], f"row{r}"
    return prob, x


@pytest.mark.parametrize("form", ["ge", "le", "neg"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_pulp_solves_covering_models_to_the_optimum(form, seed):
    pulp = pytest.importorskip("pulp")
    rows, costs = covering_instance(seed)
    prob, x = pulp_model(rows, costs, form)
    status = prob.solve(cft.pulp.CFT(timeLimit=30, msg=False))
    assert status == pulp.LpStatusOptimal
    assert prob.sol_status == pulp.LpSolutionOptimal
    values = [v.varValue for v in x]
    assert set(values) <= {0.0, 1.0}
    assert all(any(values[j] for j in row) for row in rows)
    assert pulp.value(prob.objective) == pytest.approx(optimum(rows, costs))
    assert prob.bestBound == pytest.approx(optimum(rows, costs))


def test_pulp_reports_a_cover_without_a_proof_as_feasible():
    pulp = pytest.importorskip("pulp")
    prob, x = pulp_model(*TRIANGLE, "ge")
    solver = cft.pulp.CFT(msg=False, **UNPROVEN)
    assert prob.solve(solver) == pulp.LpStatusOptimal  # PuLP's word for "has a solution"
    assert prob.sol_status == pulp.LpSolutionIntegerFeasible
    assert sum(v.varValue for v in x) == 2
    assert pulp.value(prob.objective) == pytest.approx(2.1)
    assert prob.bestBound < 2.1
    assert solver.result is not None
    assert solver.result.status == "search finished"


def test_pulp_takes_an_objective_constant_and_a_variable_fixed_at_zero():
    pulp = pytest.importorskip("pulp")
    prob = pulp.LpProblem("cover", pulp.LpMinimize)
    x, y, z = (variable(prob, n) for n in "xyz")
    off = variable(prob, "off", 0, 0, pulp.LpContinuous)
    prob += 2 * x + 3 * y + 5
    prob += x + off >= 1, "a"
    prob += x + y + z >= 1, "b"
    prob.solve(cft.pulp.CFT(msg=False))
    assert [v.varValue for v in (x, y, z, off)] == [1.0, 0.0, 0.0, 0.0]
    assert pulp.value(prob.objective) == 7.0
    assert prob.bestBound == 7.0


def pulp_refusal(kind):
    pulp = pytest.importorskip("pulp")
    sense = pulp.LpMaximize if kind == "max" else pulp.LpMinimize
    prob = pulp.LpProblem("bad", sense)
    x = variable(prob, "x")
    y = {
        "continuous": lambda: variable(prob, "y", cat=pulp.LpContinuous),
        "integer": lambda: variable(prob, "y", 0, 2),
    }.get(kind, lambda: variable(prob, "y"))()
    prob += (-1 if kind == "negative-cost" else 1) * x + y
    constraint = {
        "equation": x + y == 1,
        "coefficient": 2 * x + y >= 1,
        "rhs": x + y >= 2,
        "upper": x + y <= 1,
    }.get(kind, x + y >= 1)
    prob += constraint, "cover_me"
    return prob


@pytest.mark.parametrize(
    ("kind", "message"),
    [
        ("max", "problem bad maximises"),
        ("continuous", "variable y is Continuous in"),
        ("integer", r"variable y is Integer in \[0, 2\]"),
        ("negative-cost", "variable x costs -1"),
        ("equation", "constraint cover_me is an equation"),
        ("coefficient", "constraint cover_me is 2\\*x \\+ y >= 1"),
        ("rhs", "constraint cover_me is x \\+ y >= 2"),
        ("upper", "constraint cover_me is x \\+ y <= 1"),
    ],
)
def test_pulp_refuses_what_is_no_covering_model(kind, message):
    prob = pulp_refusal(kind)
    with pytest.raises(cft.InputError, match=message):
        prob.solve(cft.pulp.CFT(msg=False))


# --- Pyomo -----------------------------------------------------------------------------


def pyomo_model(rows, costs, form, domain="binary"):
    pyo = pytest.importorskip("pyomo.environ")
    m = pyo.ConcreteModel()
    m.J = pyo.RangeSet(0, len(costs) - 1)
    m.R = pyo.RangeSet(0, len(rows) - 1)
    if domain == "binary":
        m.x = pyo.Var(m.J, within=pyo.Binary)
    else:  # integers bounded to 0..1
        m.x = pyo.Var(m.J, within=pyo.NonNegativeIntegers, bounds=(0, 1))
    m.cost = pyo.Objective(expr=sum(costs[j] * m.x[j] for j in m.J))

    def cover(m, r):
        total = sum(m.x[j] for j in rows[r])
        return {"ge": total >= 1, "le": 1 <= total, "neg": -total <= -1}[form]  # noqa: SIM300

    m.cover = pyo.Constraint(m.R, rule=cover)
    return m


@pytest.mark.parametrize(("form", "domain"), [("ge", "binary"), ("le", "int01"), ("neg", "binary")])
@pytest.mark.parametrize("seed", [1, 2])
def test_pyomo_solves_covering_models_to_the_optimum(form, domain, seed):
    pyo = pytest.importorskip("pyomo.environ")
    import cft.pyomo  # noqa: F401 - registers SolverFactory("cft")

    rows, costs = covering_instance(seed)
    m = pyomo_model(rows, costs, form, domain)
    results = pyo.SolverFactory("cft").solve(m, timelimit=30)
    pyo.assert_optimal_termination(results)
    values = [pyo.value(m.x[j]) for j in m.J]
    assert set(values) <= {0, 1}
    assert all(any(values[j] for j in row) for row in rows)
    assert pyo.value(m.cost) == pytest.approx(optimum(rows, costs))
    assert results.problem.lower_bound == pytest.approx(optimum(rows, costs))
    assert results.problem.upper_bound == pytest.approx(optimum(rows, costs))


def test_pyomo_reports_a_cover_without_a_proof_as_feasible():
    pyo = pytest.importorskip("pyomo.environ")
    import cft.pyomo  # noqa: F401

    m = pyomo_model(*TRIANGLE, "ge")
    opt = pyo.SolverFactory("cft")
    opt.options.update(UNPROVEN)
    results = opt.solve(m)
    assert results.solver.termination_condition == pyo.TerminationCondition.feasible
    assert sum(pyo.value(m.x[j]) for j in m.J) == 2
    assert results.problem.upper_bound == pytest.approx(2.1)
    assert results.problem.lower_bound < 2.1
    assert not pyo.check_optimal_termination(results)


def pyomo_refusal(kind):
    pyo = pytest.importorskip("pyomo.environ")
    m = pyo.ConcreteModel()
    m.x = pyo.Var(within=pyo.Binary)
    m.y = pyo.Var(within=pyo.UnitInterval if kind == "continuous" else pyo.Binary)
    sense = pyo.maximize if kind == "max" else pyo.minimize
    m.cost = pyo.Objective(expr=(-1 if kind == "negative-cost" else 1) * m.x + m.y, sense=sense)
    if kind == "two-objectives":
        m.other = pyo.Objective(expr=m.x)
    body = {
        "equation": m.x + m.y == 1,
        "ranged": pyo.inequality(1, m.x + m.y, 2),
        "coefficient": 2 * m.x + m.y >= 1,
        "rhs": m.x + m.y >= 2,
        "product": m.x * m.y >= 1,
    }.get(kind, m.x + m.y >= 1)
    m.cover_me = pyo.Constraint(expr=body)
    return m


@pytest.mark.parametrize(
    ("kind", "message"),
    [
        ("max", "objective cost maximises"),
        ("two-objectives", "2 active objectives"),
        ("continuous", "variable y is not binary"),
        ("negative-cost", "variable x costs -1"),
        ("equation", "constraint cover_me is bounded on both sides"),
        ("ranged", "constraint cover_me is bounded on both sides"),
        ("coefficient", "constraint cover_me is not a sum of variables >= 1"),
        ("rhs", "constraint cover_me is not a sum of variables >= 1"),
        ("product", "constraint cover_me is not linear"),
    ],
)
def test_pyomo_refuses_what_is_no_covering_model(kind, message):
    pyo = pytest.importorskip("pyomo.environ")
    import cft.pyomo

    m = pyomo_refusal(kind)
    with pytest.raises(cft.InputError, match=message):
        pyo.SolverFactory("cft").solve(m)


def test_pyomo_leaves_the_values_alone_without_load_solutions_and_takes_options():
    pyo = pytest.importorskip("pyomo.environ")
    import cft.pyomo  # noqa: F401

    rows, costs = covering_instance(4)
    m = pyomo_model(rows, costs, "ge")
    options = {"time_limit": 30, "threads": 1, "seed": 2}
    results = pyo.SolverFactory("cft").solve(m, load_solutions=False, options=options)
    pyo.assert_optimal_termination(results)
    assert results.problem.upper_bound == pytest.approx(optimum(rows, costs))
    assert all(m.x[j].value is None for j in m.J)
