#pragma once
// Sentinels shared by the search: the absence of a solution, a cutoff or a bound,
// and the marks of removed columns and rows.

#include <limits>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

/// FLT_MAX: no solution, or no cutoff.
constexpr float flt_max = std::numeric_limits<float>::max();
/// INT_MAX marks a removed column.
constexpr ColIdx removed_col = std::numeric_limits<ColIdx>::max();
/// The largest row index (0x7fff with 16-bit rows) marks a removed row, so that index
/// cannot occur.
template <RowIndex Row>
constexpr Row removed_row = std::numeric_limits<Row>::max();

}  // namespace cft
