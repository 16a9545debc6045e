#include "cft/algorithms/pricer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "cft/algorithms/subgradient.hpp"

namespace cft {

namespace {

/// Reduced costs below this put a column in the first set.
constexpr float first_set_threshold = 0.1F;
constexpr float inf = std::numeric_limits<float>::infinity();
/// Candidates for the rows' cheapest columns wanted per row, on average.
constexpr std::size_t candidates_per_row = 10;
/// Columns sampled to place the candidate threshold.
constexpr std::size_t threshold_sample = 1024;

template <RowIndex Row>
void rebuild_core(BasicInstance<Row> const& inst, Row nrows, CoreInstance<Row>& core,
                  std::vector<std::size_t>& fill) {
  core.cols.clear();
  core.costs.clear();
  for (ColIdx j : core.col_map) {
    auto const col = inst.cols[static_cast<std::size_t>(j)];
    core.cols.idxs.insert(core.cols.idxs.end(), col.begin(), col.end());
    core.cols.begs.push_back(core.cols.idxs.size());
    core.costs.push_back(inst.costs[static_cast<std::size_t>(j)]);
  }
  fill_rows_from_cols(core.cols, nrows, core.rows, fill);
}

}  // namespace

template <RowIndex Row>
void Pricer<Row>::write_reduced_costs(BasicInstance<Row> const& inst,
                                      std::vector<float> const& lagr_mult) {
  std::size_t const nonzeros = inst.cols.idxs.size();
  if (pool == nullptr || pool->size() < 2 || nonzeros < pool_min_nonzeros) {
    reduced_costs_into(inst, lagr_mult, reduced_costs);
    return;
  }
  std::size_t const ncols = inst.cols.size();
  reduced_costs.resize(ncols);
  std::size_t const parts = pool->size();
  std::vector<std::size_t> const& begs = inst.cols.begs;
  // Part k starts at the first column whose list starts at or after k / parts of the
  // nonzeros, so that every part reads about as many.
  auto const part_start = [&](std::size_t k) {
    if (k == parts) return ncols;
    std::size_t const at = nonzeros / parts * k + nonzeros % parts * k / parts;
    auto const it = std::lower_bound(begs.begin(), begs.end() - 1, at);
    return static_cast<std::size_t>(it - begs.begin());
  };
  pool->run([&](std::size_t k) {
    reduced_costs_of(inst, lagr_mult, reduced_costs, part_start(k), part_start(k + 1));
  });
}

template <RowIndex Row>
float Pricer<Row>::candidate_threshold(BasicInstance<Row> const& inst,
                                       std::vector<float> const& lagr_mult) {
  std::size_t const ncols = inst.cols.size();
  std::size_t const wanted = candidates_per_row * inst.rows.size();
  if (wanted >= ncols) return inf;
  // The quantile of every stride-th column; any value gives the same core, a good one
  // only keeps the candidates few and the rows that need their whole list fewer.
  std::size_t const stride = std::max<std::size_t>(1, ncols / threshold_sample);
  sample.clear();
  for (std::size_t j = 0; j < ncols; j += stride)
    sample.push_back(reduced_cost(inst, j, lagr_mult));
  std::size_t const k = sample.size() * wanted / ncols;
  std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
  return sample[k];
}

template <RowIndex Row>
float Pricer<Row>::operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                              CoreInstance<Row>& core) {
  auto const nrows = static_cast<Row>(inst.rows.size());
  std::size_t const ncols = inst.cols.size();
  if (nrows == 0 || ncols == 0) return 0.0F;

  core.col_map.clear();
  in_core.assign(ncols, false);
  row_best.assign(idx(nrows), RowBest{});

  // One pass over the column lists writes every reduced cost; one over those sums the
  // bound (the multipliers first, then the negative reduced costs, both in index order)
  // and gathers the first set and the candidates for the rows' cheapest columns: those
  // below a threshold that leaves about candidates_per_row per row.
  float bound = 0.0F;
  for (std::size_t i = 0; i < idx(nrows); ++i) bound += lagr_mult[i];
  float const threshold = candidate_threshold(inst, lagr_mult);
  Row const* const rows = inst.cols.idxs.data();
  std::size_t const* const begs = inst.cols.begs.data();
  write_reduced_costs(inst, lagr_mult);
  core.col_map.resize(ncols);
  candidates.resize(ncols);
  ColIdx* const first_set = core.col_map.data();
  ColIdx* const cands = candidates.data();
  std::size_t n_first = 0;
  std::size_t n_cands = 0;
  for (std::size_t j = 0; j < ncols; ++j) {
    float const r = reduced_costs[j];
    bound = r < 0.0F ? bound + r : bound;
    first_set[n_first] = static_cast<ColIdx>(j);
    n_first += r < first_set_threshold ? 1 : 0;
    cands[n_cands] = static_cast<ColIdx>(j);
    n_cands += r < threshold ? 1 : 0;
  }
  core.col_map.resize(n_first);

  // A row's 5 cheapest columns, ties to the lower index, are its 5 cheapest candidates
  // when it has 5 candidates (every other column costs at least the threshold); a row with
  // fewer looks at all its columns, in its list's increasing order.
  for (std::size_t c = 0; c < n_cands; ++c) {
    auto const j = static_cast<std::size_t>(cands[c]);
    float const r = reduced_costs[j];
    for (std::size_t p = begs[j]; p < begs[j + 1]; ++p) {
      RowBest& b = row_best[idx(rows[p])];
      if (b.takes(r)) b.offer(static_cast<ColIdx>(j), r);
    }
  }
  for (std::size_t i = 0; i < idx(nrows); ++i) {
    RowBest& b = row_best[i];
    if (b.size() == pricer_per_row) continue;
    b.clear();
    for (ColIdx j : inst.rows[i]) b.offer(j, reduced_costs[idx(j)]);
  }

  // First set: every promising column, capped at 5 per row by a linear-time selection.
  std::size_t const cap = pricer_per_row * static_cast<std::size_t>(nrows);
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
  for (RowBest const& b : row_best)
    for (std::size_t p = 0; p < b.size(); ++p) {
      auto const j = static_cast<std::size_t>(b[p]);
      if (in_core[j]) continue;
      in_core[j] = true;
      core.col_map.push_back(b[p]);
    }

  rebuild_core(inst, nrows, core, row_fill);
  return bound;
}

#define CFT_INSTANTIATE(Row) template struct Pricer<Row>;
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
