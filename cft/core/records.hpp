#pragma once
// The value records that carry solutions and bounds between the solver's parts and
// to Python. They have no behaviour beyond construction and copying.

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// A set of columns and its cost as its producer set it.
struct Solution {
  std::vector<ColIdx> idxs;
  float cost = 0.0F;
};

/// Lagrangian multipliers, one per row, and the lower bound they prove.
struct DualState {
  std::vector<float> mults;
  float lb = 0.0F;
};

/// What the solver returns: its best solution and a dual state.
struct CftResult {
  Solution sol;
  DualState dual;
};

/// What the readers return: an instance and an initial solution (empty when none).
struct FileData {
  Instance inst;
  Solution init_sol;
};

}  // namespace cft
