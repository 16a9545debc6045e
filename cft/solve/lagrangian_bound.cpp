/*
 * Sums a Lagrangian lower bound on the cost of a cover from row multipliers, and tests whether a
 * bound proves a cover's cost optimal, more strongly when all costs are whole numbers.
 */
#include "cft/solve/lagrangian_bound.hpp"

#include <algorithm>
#include <cmath>

namespace cft {

template <RowIndex Row>
double lagrangian_bound(BasicInstance<Row> const& inst, std::vector<float> const& mults) {
  if (mults.size() != inst.rows.size()) return 0.0;  // no multipliers: the trivial bound
  double bound = 0.0;
  for (float u : mults) bound += static_cast<double>(u);
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    double r = static_cast<double>(inst.costs[j]);
    for (Row i : inst.cols[j]) r -= static_cast<double>(mults[static_cast<std::size_t>(i)]);
    // A column of cost 3 on two rows with multipliers 2 and 2 has r = -1, so the bound is 4 - 1 =
    // 3.
    bound += std::min(r, 0.0);
  }
  return bound;
}

template <RowIndex Row>
bool integer_costs(BasicInstance<Row> const& inst) {
  return std::all_of(inst.costs.begin(), inst.costs.end(),
                     [](float c) { return std::isfinite(c) && std::floor(c) == c; });
}

bool proves_optimal(double cost, double bound, bool integral) {
  double const slack = 1e-9 * std::max(1.0, std::fabs(cost));
  // A bound of 9.2 proves cost 10, since nothing lies between; the slack keeps 9 plus rounding
  // noise from becoming 10.
  if (integral) return std::ceil(bound - slack) >= cost;
  return bound >= cost - slack;
}

#define CFT_INSTANTIATE(Row)                                                              \
  template double lagrangian_bound(BasicInstance<Row> const&, std::vector<float> const&); \
  template bool integer_costs(BasicInstance<Row> const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
