#pragma once
// Pricing: the reduced cost of every column for given multipliers, the Lagrangian lower
// bound of the whole instance, and the core rebuilt from the cheapest columns (those below
// 0.1, at most 5 per row, plus the 5 cheapest of every row). One pass over the columns and
// one over the rows per call. Checked by pricer_test.cpp.

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// An instance made of some columns of another, with the map back to them.
template <RowIndex Row>
struct CoreInstance : BasicInstance<Row> {
  std::vector<ColIdx> col_map;  ///< col_map[k]: the priced instance's index of core column k
};

template <RowIndex Row>
struct Pricer {
  std::vector<float> reduced_costs;  ///< per column of the priced instance, this call's values
  std::vector<bool> in_core;         ///< per column: already placed in the core by this call

  /// Prices every column, rebuilds `core` and returns the Lagrangian lower bound.
  /// An instance without rows or columns gives 0 and leaves everything unchanged.
  float operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                   CoreInstance<Row>& core);
};

}  // namespace cft
