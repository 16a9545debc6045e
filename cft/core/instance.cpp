#include "cft/core/instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace cft {

UncoveredRowError::UncoveredRowError(std::size_t r)
    : std::runtime_error(fmt::format("Item {} not contained in any set.", r)), row(r) {}

template <RowIndex Row>
std::size_t BasicInstance<Row>::add(std::vector<Row> const& idxs, float cost) {
  if (cost < 0.0F) throw std::runtime_error("Costs must be non-negative.");
  // A NaN passes the test above, and an infinite or NaN cost keeps the search from ending.
  if (!std::isfinite(cost))
    throw std::runtime_error(fmt::format("Costs must be finite, got {}.", cost));
  cols.push_back(idxs);
  costs.push_back(cost);
  return costs.size() - 1;
}

template <RowIndex Row>
void BasicInstance<Row>::prepare() {
  check_shape(cols);

  int max_idx = -1;
  for (Row r : cols.idxs) {
    // A negative index would address the bit set and the row lists out of bounds.
    if (r < 0)
      throw std::runtime_error(fmt::format(
          "Item index {} is negative. Please make sure that the n items are indexed from 0 to n-1.",
          r));
    max_idx = std::max(max_idx, static_cast<int>(r));
  }
  std::size_t const n = max_idx < 0 ? 0 : static_cast<std::size_t>(max_idx) + 1;
  if (n > cols.idxs.size())
    throw std::runtime_error(fmt::format(
        "Item index out of bounds. Maximum index is {} but size is {}. Please make sure that the "
        "n items are indexed from 0 to n-1.",
        n, cols.idxs.size()));

  std::vector<bool> covered(n, false);
  for (Row r : cols.idxs) covered[static_cast<std::size_t>(r)] = true;
  for (std::size_t r = 0; r < n; ++r)
    if (!covered[r]) throw UncoveredRowError(r);

  // A row index of 32767 gives a count that wraps to a negative 16-bit value, which
  // fill_rows_from_cols refuses with std::length_error before `rows` changes.
  fill_rows_from_cols(cols, static_cast<Row>(n), rows);
}

template struct BasicInstance<RowIdx>;
template struct BasicInstance<WideRowIdx>;

}  // namespace cft
