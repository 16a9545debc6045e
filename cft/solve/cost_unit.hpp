#pragma once
// The search's own cost unit, so that a solve does not depend on the scale of the costs.
// The search has absolute margins (a cover must beat the best by `epsilon`, 0.999 by
// default; a subgradient phase ends when its bound gains less than `abs_subgrad_exit`;
// reduced-cost thresholds of the pricing and the fixing), all set for whole-number costs.
// Searched as given, the costs of scp41 times 0.001 give a bound of 0.294 instead of
// about 0.429: every improvement is below the margin. So the solve path divides the
// costs by a unit first: the costs times 0.001 are searched as the whole numbers they
// were, and give the same covers, and the bound times 0.001.
//
// The unit, from the costs alone:
// - whole-number costs: their greatest common divisor (1 for nearly every instance, which
//   is then searched as given, without a copy);
// - costs that are whole multiples of 10^-p (p from 1 to 9, at most 2^21 of them) up to
//   single-precision rounding, 2.5 or 0.429 say: 10^-p times the divisor of those
//   multiples, and the costs are searched as the whole numbers they stand for;
// - any other costs: the smallest positive cost (not below the largest over 2^24).
// Checked by cost_unit_test.cpp.

#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/solve/portfolio.hpp"

namespace cft {

/// How a solve's search sees the costs: each cost divided by `unit`.
struct CostUnit {
  double unit = 1.0;
  /// The searched costs, one per column; empty when the costs are searched as given.
  std::vector<float> costs;
  /// The largest relative difference between a cost and `unit` times its searched cost
  /// (0 when each cost is exactly that product): a bound of the searched costs times
  /// `unit` is valid for the given ones once lowered by this share.
  double rounding = 0.0;
  /// Every searched cost is a whole number.
  bool integral = false;

  [[nodiscard]] bool as_given() const { return costs.empty(); }
  /// A bound of the searched costs as a valid bound of the given ones.
  [[nodiscard]] double given_bound(double bound) const;
};

/// The unit of `costs`, each non-negative and finite (solve_in_cost_unit checks them).
CostUnit find_cost_unit(std::vector<float> const& costs);

/// `solve` of `inst` with its costs in their unit (cost_unit.hpp): the same covers for
/// costs times 10^k; the result's bound and its status in the given costs. Progress
/// lines of the search show the searched costs; a line says so first. Costs that need a
/// unit other than 1 make a copy of the instance for the solve.
template <RowIndex Row>
SolveResult solve_in_cost_unit(BasicInstance<Row> const& inst, Solution const& initial,
                               SolveOptions const& o);

}  // namespace cft
