#pragma once
// One set-covering problem: column lists (the primary data), the derived row
// lists and the column costs. A template on the row index type: Instance, the module's
// record, has 16-bit rows and WideInstance 32-bit ones. Checked by core_test.cpp and
// test_core.py.

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

template <RowIndex Row>
struct BasicInstance {
  using RowType = Row;

  SparseBinMat<Row> cols;                 ///< list j: the rows covered by column j
  std::vector<std::vector<ColIdx>> rows;  ///< list r: the columns covering row r, increasing
  std::vector<float> costs;               ///< costs[j]: the cost of column j

  /// Appends a column covering `idxs` (kept as given) and returns its index.
  /// Refuses a negative, infinite or NaN cost with std::runtime_error.
  std::size_t add(std::vector<Row> const& idxs, float cost);

  /// Checks the column lists and rebuilds `rows` from them; on failure nothing changes.
  /// A row below the largest listed one that no column lists fails with UncoveredRowError.
  void prepare();
};

using Instance = BasicInstance<RowIdx>;
using WideInstance = BasicInstance<WideRowIdx>;

/// A row that no column covers: the instance has no cover.
class UncoveredRowError : public std::runtime_error {
 public:
  explicit UncoveredRowError(std::size_t r);
  std::size_t row;  ///< 0-based
};

/// Adds 1 to cover[r] for each row r that column j lists; returns how many rows went from
/// 0 to 1. A row listed twice counts twice (the search's working copies have no repeats).
template <RowIndex Row, typename Count>
Row add_coverage(BasicInstance<Row> const& inst, ColIdx j, std::vector<Count>& cover) {
  int newly = 0;
  for (Row r : inst.cols[idx(j)])
    if (cover[idx(r)]++ == 0) ++newly;
  return static_cast<Row>(newly);
}

}  // namespace cft
