#pragma once

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// An instance made of some columns of another, with the map back to them.
struct CoreInstance : Instance {
  std::vector<ColIdx> col_map;
};

struct Pricer {
  std::vector<float> reduced_costs;
  std::vector<bool> in_core;

  /// Prices every column, rebuilds `core` and returns the Lagrangian lower bound.
  float operator()(Instance const& inst, std::vector<float> const& lagr_mult, CoreInstance& core);
};

}  // namespace cft
