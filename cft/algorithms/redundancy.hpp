#pragma once

#include <utility>
#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

struct RedundancyData {
  std::vector<std::pair<ColIdx, float>> redund_set;
  std::vector<int> total_cover;
  std::vector<int> partial_cover;
  std::vector<ColIdx> cols_to_remove;
  float best_cost = 0.0F;
  float partial_cost = 0.0F;
  RowIdx partial_cov_count = 0;
};

/// Removes redundant columns of `sol` under `cutoff`; returns the resulting cost.
float remove_redundancies(Instance const& inst, RedundancyData& red, std::vector<ColIdx>& sol,
                          float cutoff);

}  // namespace cft
