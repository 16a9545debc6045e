#pragma once
// Redundancy removal: takes out of a (possibly partial) cover the columns it does not need,
// looking for the cheapest kept set that still covers every row the cover covers and costs
// less than a cutoff. Drops the dearest candidates down to 10, then searches the last ones
// exhaustively (at most 2^10 leaves, no allocation). Checked by redundancy_test.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// Most candidates left to the exhaustive search, and so its deepest level.
constexpr std::size_t max_enum_depth = 10;

/// Include flags of the exhaustive search, one byte per candidate position.
using KeepFlags = std::array<std::uint8_t, max_enum_depth>;

template <RowIndex Row>
struct RedundancyData {
  std::vector<std::pair<ColIdx, float>> redund_set;  ///< removable candidates and their costs
  std::vector<int> total_cover;    ///< per row: columns of `sol` neither dropped nor excluded
  std::vector<int> partial_cover;  ///< per row: kept columns (must-stay or included)
  std::vector<ColIdx> cols_to_remove;
  float best_cost = 0.0F;
  float partial_cost = 0.0F;
  Row partial_cov_count = 0;  ///< rows whose partial_cover is above 0
};

/// Removes redundant columns of `sol` under `cutoff`; returns the resulting cost.
/// `red.total_cover` must hold, per row, the number of columns of `sol` covering it
/// (columns list each row at most once).
template <RowIndex Row>
float remove_redundancies(BasicInstance<Row> const& inst, RedundancyData<Row>& red,
                          std::vector<ColIdx>& sol, float cutoff);

/// Searches the candidates from position Depth on for the cheapest kept set below
/// `red.best_cost`, recording it in `best_keep`; every change to `red` is undone.
template <RowIndex Row, std::size_t Depth>
void enumerate_removals(BasicInstance<Row> const& inst, RedundancyData<Row>& red,
                        KeepFlags& curr_keep, KeepFlags& best_keep);

}  // namespace cft
