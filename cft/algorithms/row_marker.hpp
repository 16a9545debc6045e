#pragma once
// Marks the rows met in one walk over a column's row list, so that a row listed twice by
// the same column is handled once. A walk costs one compare and one store per entry and
// needs no clearing: each walk takes a fresh stamp. Checked through greedy_test.cpp and
// redundancy_test.cpp (columns with repeated rows).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

class RowMarker {
 public:
  /// Makes room for rows 0..nrows-1; keeps the storage of earlier calls.
  void ensure(std::size_t nrows) {
    // Stamps left by earlier walks are all below the current one, so they read as unseen.
    if (stamps_.size() < nrows) stamps_.resize(nrows, 0);
  }

  /// Starts a new walk: every row reads as unseen again.
  void next_walk() {
    if (++stamp_ == 0) {  // wrapped around: old stamps could now collide
      std::fill(stamps_.begin(), stamps_.end(), 0U);
      stamp_ = 1;
    }
  }

  /// Returns true the first time row `r` is met in the current walk.
  bool first_visit(RowIdx r) {
    std::uint32_t& s = stamps_[static_cast<std::size_t>(r)];
    if (s == stamp_) return false;
    s = stamp_;
    return true;
  }

 private:
  std::vector<std::uint32_t> stamps_;
  std::uint32_t stamp_ = 0;
};

}  // namespace cft
