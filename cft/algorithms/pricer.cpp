#include "cft/algorithms/pricer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cft/algorithms/subgradient.hpp"

namespace cft {

namespace {

/// Columns taken per row, and per row on average from the first set.
constexpr std::size_t per_row = 5;
/// Reduced costs below this put a column in the first set.
constexpr float first_set_threshold = 0.1F;

// Returns the bound Σ u_i + Σ min(0, r_j), writing every r_j; sums run in index order.
template <RowIndex Row>
float price_columns(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                    std::vector<float>& reduced_costs) {
  float bound = 0.0F;
  for (std::size_t i = 0; i < inst.rows.size(); ++i) bound += lagr_mult[i];
  std::size_t const ncols = inst.cols.size();
  for (std::size_t j = 0; j < ncols; ++j) {
    float const r = reduced_cost(inst, j, lagr_mult);
    reduced_costs[j] = r;
    if (r < 0.0F) bound += r;
  }
  return bound;
}

// The 5 columns of a row with the smallest reduced costs; among equal ones the first listed.
class RowBest {
 public:
  void clear() { len_ = 0; }

  void offer(ColIdx j, float r) {
    if (len_ == per_row) {
      if (!(r < slots_[per_row - 1].r)) return;
      --len_;  // the last one falls out
    }
    std::size_t p = len_;
    for (; p > 0 && r < slots_[p - 1].r; --p) slots_[p] = slots_[p - 1];  // after equal ones
    slots_[p] = {j, r};
    ++len_;
  }

  [[nodiscard]] std::size_t size() const { return len_; }
  [[nodiscard]] ColIdx operator[](std::size_t p) const { return slots_[p].j; }

 private:
  struct Slot {
    ColIdx j;
    float r;
  };
  std::array<Slot, per_row> slots_{};
  std::size_t len_ = 0;
};

template <RowIndex Row>
void rebuild_core(BasicInstance<Row> const& inst, Row nrows, CoreInstance<Row>& core) {
  core.cols.clear();
  core.costs.clear();
  for (ColIdx j : core.col_map) {
    auto const col = inst.cols[static_cast<std::size_t>(j)];
    core.cols.idxs.insert(core.cols.idxs.end(), col.begin(), col.end());
    core.cols.begs.push_back(core.cols.idxs.size());
    core.costs.push_back(inst.costs[static_cast<std::size_t>(j)]);
  }
  fill_rows_from_cols(core.cols, nrows, core.rows);
}

}  // namespace

template <RowIndex Row>
float Pricer<Row>::operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                              CoreInstance<Row>& core) {
  auto const nrows = static_cast<Row>(inst.rows.size());
  std::size_t const ncols = inst.cols.size();
  if (nrows == 0 || ncols == 0) return 0.0F;

  core.col_map.clear();
  in_core.assign(ncols, false);
  reduced_costs.resize(ncols);
  float const bound = price_columns(inst, lagr_mult, reduced_costs);

  // First set: every promising column, capped at 5 per row by a linear-time selection.
  for (std::size_t j = 0; j < ncols; ++j)
    if (reduced_costs[j] < first_set_threshold) core.col_map.push_back(static_cast<ColIdx>(j));
  std::size_t const cap = per_row * static_cast<std::size_t>(nrows);
  if (core.col_map.size() > cap) {
    auto const by_reduced_cost = [&](ColIdx a, ColIdx b) {
      return reduced_costs[static_cast<std::size_t>(a)] <
             reduced_costs[static_cast<std::size_t>(b)];
    };
    std::nth_element(core.col_map.begin(),
                     core.col_map.begin() + static_cast<std::ptrdiff_t>(cap - 1),
                     core.col_map.end(), by_reduced_cost);
    core.col_map.resize(cap);
  }
  for (ColIdx j : core.col_map) in_core[static_cast<std::size_t>(j)] = true;

  // Second set: the cheapest columns of every row, so every row keeps its best covers.
  RowBest best;
  for (auto const& row : inst.rows) {
    best.clear();
    for (ColIdx j : row) best.offer(j, reduced_costs[static_cast<std::size_t>(j)]);
    for (std::size_t p = 0; p < best.size(); ++p) {
      auto const j = static_cast<std::size_t>(best[p]);
      if (in_core[j]) continue;
      in_core[j] = true;
      core.col_map.push_back(best[p]);
    }
  }

  rebuild_core(inst, nrows, core);
  return bound;
}

#define CFT_INSTANTIATE(Row) template struct Pricer<Row>;
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
