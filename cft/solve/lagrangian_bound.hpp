#pragma once
// A lower bound from any non-negative multipliers, summed in double precision so that
// rounding cannot lift it above the optimum by the few ulps a float sum may add. One
// pass over the columns. Checked by solve_test.cpp.

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// Returns sum(u) + sum over columns of min(0, c_j - sum of u over column j's rows).
template <RowIndex Row>
double lagrangian_bound(BasicInstance<Row> const& inst, std::vector<float> const& mults);

/// True when every cost is a whole number, so that a bound may be rounded up.
template <RowIndex Row>
bool integer_costs(BasicInstance<Row> const& inst);

/// True when `bound` proves that no cover is cheaper than `cost`: rounded up with
/// integer costs, within a relative 1e-9 otherwise.
bool proves_optimal(double cost, double bound, bool integral);

}  // namespace cft
