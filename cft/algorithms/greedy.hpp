#pragma once

#include <utility>
#include <vector>

#include "cft/algorithms/redundancy.hpp"
#include "cft/core/instance.hpp"

namespace cft {

struct Greedy {
  std::vector<std::pair<float, ColIdx>> scores;
  std::vector<float> gammas;
  std::vector<RowIdx> mus;
  std::vector<ColIdx> score_pos;
  RedundancyData redund;

  /// Extends `sol` to a cover driven by `lagr_mult`, then removes redundant columns.
  float operator()(Instance const& inst, std::vector<float> const& lagr_mult,
                   std::vector<float> const& lagr_costs, std::vector<ColIdx>& sol,
                   ColIdx max_sol_size, float cutoff);
};

}  // namespace cft
