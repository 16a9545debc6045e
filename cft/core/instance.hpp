#pragma once
// One set-covering problem: column lists (the primary data), the derived row
// lists and the column costs. Checked by core_test.cpp and test_core.py.

#include <cstddef>
#include <vector>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

struct Instance {
  SparseBinMat<RowIdx> cols;              ///< list j: the rows covered by column j
  std::vector<std::vector<ColIdx>> rows;  ///< list r: the columns covering row r, increasing
  std::vector<float> costs;               ///< costs[j]: the cost of column j

  /// Appends a column covering `idxs` (kept as given) and returns its index.
  /// Refuses a negative, infinite or NaN cost with std::runtime_error.
  std::size_t add(std::vector<RowIdx> const& idxs, float cost);

  /// Checks the column lists and rebuilds `rows` from them; on failure nothing changes.
  void prepare();
};

/// Adds 1 to cover[r] for each row r that column j lists; returns how many rows went from
/// 0 to 1. A row listed twice counts twice (the search's working copies have no repeats).
template <typename Count>
RowIdx add_coverage(Instance const& inst, ColIdx j, std::vector<Count>& cover) {
  int newly = 0;
  for (RowIdx r : inst.cols[idx(j)])
    if (cover[idx(r)]++ == 0) ++newly;
  return static_cast<RowIdx>(newly);
}

}  // namespace cft
