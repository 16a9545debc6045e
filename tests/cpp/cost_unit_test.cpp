/*
 * Checks the rescaling of costs to a common unit before a search and the way results are turned
 * back. First the unit is derived from the costs alone, then lower bounds found on the rescaled
 * costs are held against the given ones, and finally whole solves are compared across scales. What
 * goes in or comes out of a solve (target, solution cost, bound, trace) is in the costs as given,
 * while the search itself may run on the rescaled ones.
 */
#include "cft/solve/cost_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/test_util.hpp"

namespace {

using cft::test::quiet_options;
using cft::test::random_instance;

struct UnitCase {
  std::string name;
  std::vector<float> costs;
  double unit;                  // 1 with no searched costs: searched as given
  std::vector<float> searched;  // empty: as given
  bool integral;
  double max_rounding;
};

TEST(cost_unit, is_found_from_the_costs_alone) {
  // 1000, 3000 and 2000 share the divisor 1000 and become 1, 3 and 2. 0.004 and 0.01 are 4 and 10
  // thousandths with the common divisor 2, so the unit is 0.002 and the costs become 2 and 5. In
  // the last case 3 * 2^24 divided by 2^24 gives the unit 3, next to which 1e-30 all but vanishes.
  std::vector<UnitCase> const cases = {
      {"whole, coprime", {1.0F, 7.0F, 100.0F}, 1.0, {}, false, 0.0},
      {"whole, common divisor", {1000.0F, 3000.0F, 2000.0F, 0.0F}, 1000.0, {1, 3, 2, 0}, true, 0.0},
      {"halves", {2.5F, 1.5F, 0.0F}, 0.5, {5, 3, 0}, true, 0.0},
      {"thousandths", {0.429F, 0.5F, 0.001F}, 0.001, {429, 500, 1}, true, 0x1p-23},
      {"thousandths with divisor", {0.004F, 0.01F}, 0.002, {2, 5}, true, 0x1p-23},
      {"no decimal unit", {1.0F / 7.0F, 0.5F}, 1.0 / 7.0, {1.0F, 3.5F}, false, 0x1p-23},
      {"no positive cost", {0.0F, 0.0F}, 1.0, {}, false, 0.0},
      {"unit is the largest over 2^24",
       {1e-30F, 16777216.0F * 3.0F},
       3.0,
       {0.0F, 16777216.0F},
       false,
       1.0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cft::CostUnit const cu = cft::find_cost_unit(c.costs);
    EXPECT_NEAR(cu.unit, c.unit, 1e-7 * c.unit);
    // The list stays empty when the costs are searched as given, so the lengths must agree before
    // the elements are compared.
    ASSERT_EQ(cu.costs.size(), c.searched.size());
    for (std::size_t j = 0; j < cu.costs.size(); ++j)
      EXPECT_NEAR(cu.costs[j], c.searched[j], 1e-5 * std::max(1.0F, c.searched[j]));
    EXPECT_EQ(cu.integral, c.integral && !cu.as_given());
    EXPECT_LE(cu.rounding, c.max_rounding);
  }
}

TEST(cost_unit, a_bound_of_the_searched_costs_stays_valid_for_the_given_ones) {
  std::vector<float> const costs = {0.429F, 0.5F, 0.001F, 0.007F};
  cft::CostUnit const cu = cft::find_cost_unit(costs);
  // Without a rounding error to make up for, the loop below would not exercise the correction in
  // given_bound().
  ASSERT_GT(cu.rounding, 0.0);
  // Every subset's given cost is at least its searched cost's bound in given units.
  for (unsigned mask = 1; mask < 16; ++mask) {
    double given = 0.0;
    double searched = 0.0;
    // Bit j of mask selects column j: mask 5 takes columns 0 and 2, so 0.429 + 0.001 is held
    // against the bound from 429 + 1.
    for (std::size_t j = 0; j < costs.size(); ++j)
      if ((mask >> j) & 1U) {
        given += costs[j];
        searched += cu.costs[j];
      }
    EXPECT_LE(cu.given_bound(searched), given) << mask;
  }
}

// Costs times 10^k are searched as the same whole numbers: the same cover, and the bound
// and cost times 10^k.
TEST(cost_unit, a_solve_does_not_depend_on_the_scale_of_the_costs) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 60, 400, 0.05, 40);
    cft::SolveOptions const o = quiet_options(1);
    cft::SolveResult const ref = cft::solve_in_cost_unit(inst, cft::Solution{}, o);
    // Whole-number costs: no cover costs less than the bound rounded up.
    double const ref_bound = std::ceil(ref.bound - 1e-9 * ref.bound);
    for (double const k : {1e-3, 1e3}) {
      SCOPED_TRACE("times " + std::to_string(k));
      cft::Instance scaled = inst;
      // Multiplying in double leaves a single rounding, the one back to float.
      for (float& c : scaled.costs) c = static_cast<float>(static_cast<double>(c) * k);
      cft::SolveResult const res = cft::solve_in_cost_unit(scaled, cft::Solution{}, o);
      EXPECT_EQ(res.sol.idxs, ref.sol.idxs);
      EXPECT_EQ(res.status, ref.status);
      EXPECT_NEAR(res.sol.cost, ref.sol.cost * k, 1e-6 * ref.sol.cost * k);
      EXPECT_NEAR(res.bound, ref_bound * k, 1e-6 * ref_bound * k);
      double exact = 0.0;
      for (cft::ColIdx j : res.sol.idxs) exact += scaled.costs[static_cast<std::size_t>(j)];
      EXPECT_LE(res.bound, exact);

      // A target is a cost as given.
      cft::SolveOptions targeted = o;
      // Read in the wrong unit, this target would be far too loose for one scale and out of reach
      // for the other.
      targeted.stop_rules.target = static_cast<double>(ref.sol.cost) * k * 1.5;
      cft::SolveResult const early = cft::solve_in_cost_unit(scaled, cft::Solution{}, targeted);
      EXPECT_EQ(early.status, cft::SolveStatus::target_reached);
      EXPECT_LE(early.sol.cost, targeted.stop_rules.target);
      // back() on an empty trace is undefined, so the test has to stop here first.
      ASSERT_FALSE(early.trace.empty());
      EXPECT_NEAR(early.trace.back().cost, early.sol.cost, 1e-6 * early.sol.cost);
    }
  }
}

// The initial solution is checked before its columns' costs are read in the unit.
TEST(cost_unit, an_initial_column_beyond_the_instance_is_refused) {
  cft::Instance const inst = cft::test::make_instance<cft::RowIdx>({{0}, {0}}, {0.5F, 1.5F});
  // The instance has columns 0 and 1, so 7 has no cost to look up.
  cft::Solution bad;
  bad.idxs = {7};
  EXPECT_ANY_THROW(cft::solve_in_cost_unit(inst, bad, quiet_options(1)));
}

}  // namespace
