#pragma once
// Pricing: the reduced cost of every column for given multipliers, the Lagrangian lower
// bound of the whole instance, and the core rebuilt from the cheapest columns (those below
// 0.1, at most 5 per row, plus the 5 cheapest of every row). One pass over the column lists
// per call; the row lists are not read. With a pool lent, the reduced costs of a large
// instance are written by its threads, each a contiguous range of columns, and everything
// after them stays on the calling thread, so that every result is the same for any number
// of threads. Checked by pricer_test.cpp.

#include <array>
#include <cstddef>
#include <vector>

#include "cft/algorithms/search_params.hpp"
#include "cft/core/fork_join.hpp"
#include "cft/core/instance.hpp"

namespace cft {

/// Columns taken per row, and per row on average from the first set.
constexpr std::size_t pricer_per_row = 5;

/// The columns of a row with the 5 smallest reduced costs offered to it; among equal ones
/// the first offered.
class RowBest {
 public:
  void clear() { len_ = 0; }

  void offer(ColIdx j, float r) {
    if (len_ == pricer_per_row) {
      if (!(r < slots_[pricer_per_row - 1].r)) return;
      --len_;  // the last one falls out
    }
    std::size_t p = len_;
    for (; p > 0 && r < slots_[p - 1].r; --p) slots_[p] = slots_[p - 1];  // after equal ones
    slots_[p] = {j, r};
    ++len_;
  }

  [[nodiscard]] std::size_t size() const { return len_; }
  /// False when offer would refuse `r` at once (5 held and none larger than `r`).
  [[nodiscard]] bool takes(float r) const {
    return len_ < pricer_per_row || r < slots_[pricer_per_row - 1].r;
  }
  [[nodiscard]] ColIdx operator[](std::size_t p) const { return slots_[p].j; }

 private:
  struct Slot {
    ColIdx j;
    float r;
  };
  std::array<Slot, pricer_per_row> slots_{};
  std::size_t len_ = 0;
};

/// An instance made of some columns of another, with the map back to them.
template <RowIndex Row>
struct CoreInstance : BasicInstance<Row> {
  std::vector<ColIdx> col_map;  ///< col_map[k]: the priced instance's index of core column k
};

template <RowIndex Row>
struct Pricer {
  std::vector<float> reduced_costs;   ///< per column of the priced instance, this call's values
  std::vector<bool> in_core;          ///< per column: already placed in the core by this call
  std::vector<RowBest> row_best;      ///< per row: its cheapest columns in this call
  std::vector<ColIdx> candidates;     ///< this call's candidates for row_best
  std::vector<float> sample;          ///< reduced costs that place the candidate threshold
  std::vector<std::size_t> row_fill;  ///< the core rows' counters while they are rebuilt
  /// Threads that write the reduced costs, lent by whoever runs the search; null: the
  /// calling thread alone.
  ForkJoin* pool = nullptr;
  /// Instances with fewer nonzeros are priced on the calling thread alone.
  std::size_t pool_min_nonzeros = pricer_pool_min_nonzeros;

  /// Prices every column, rebuilds `core` and returns the Lagrangian lower bound.
  /// An instance without rows or columns gives 0 and leaves everything unchanged.
  float operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                   CoreInstance<Row>& core);

 private:
  void write_reduced_costs(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult);
  float candidate_threshold(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult);
};

}  // namespace cft
