#pragma once
// Helpers for the tests of the search's building blocks: per-row cover counts, the rows a
// set of columns covers, instances whose columns list rows twice, and an exhaustive search
// for the cheapest subset of a cover.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cft/core/instance.hpp"

namespace cft::test {

/// Per row, the number of columns of `sol` that list it (a repeat in one column counts once).
inline std::vector<int> cover_counts(Instance const& inst, std::vector<ColIdx> const& sol) {
  std::vector<int> counts(inst.rows.size(), 0);
  for (ColIdx j : sol) {
    auto col = inst.cols[static_cast<std::size_t>(j)];
    std::vector<RowIdx> rows(col.begin(), col.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (RowIdx r : rows) ++counts[static_cast<std::size_t>(r)];
  }
  return counts;
}

/// True when every row covered by `ref` is covered by `sol`.
inline bool covers_rows_of(Instance const& inst, std::vector<ColIdx> const& sol,
                           std::vector<ColIdx> const& ref) {
  auto const have = cover_counts(inst, sol);
  auto const need = cover_counts(inst, ref);
  for (std::size_t r = 0; r < need.size(); ++r)
    if (need[r] > 0 && have[r] == 0) return false;
  return true;
}

/// True when `sub` is `seq` with some elements left out, the rest in their order.
inline bool is_subsequence(std::vector<ColIdx> const& sub, std::vector<ColIdx> const& seq) {
  std::size_t p = 0;
  for (ColIdx j : seq)
    if (p < sub.size() && sub[p] == j) ++p;
  return p == sub.size();
}

/// A copy of `inst` in which each entry is listed a second time with probability `prob`,
/// right after itself or at the end of its column.
inline Instance with_repeated_rows(std::mt19937& rng, Instance const& inst, double prob) {
  std::bernoulli_distribution repeat(prob);
  std::bernoulli_distribution at_end(0.5);
  Instance out;
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    std::vector<RowIdx> col;
    std::vector<RowIdx> tail;
    for (RowIdx r : inst.cols[j]) {
      col.push_back(r);
      if (repeat(rng)) (at_end(rng) ? tail : col).push_back(r);
    }
    col.insert(col.end(), tail.begin(), tail.end());
    out.add(col, inst.costs[j]);
  }
  out.prepare();
  return out;
}

/// The cheapest cost of a subset of `sol` (at most 20 columns, rows below 64) that covers
/// every row `sol` covers, summed in the order of `sol`.
inline float cheapest_subcover(Instance const& inst, std::vector<ColIdx> const& sol) {
  std::vector<std::uint64_t> masks;
  std::uint64_t need = 0;
  for (ColIdx j : sol) {
    std::uint64_t m = 0;
    for (RowIdx r : inst.cols[static_cast<std::size_t>(j)]) m |= std::uint64_t{1} << r;
    masks.push_back(m);
    need |= m;
  }
  float best = std::numeric_limits<float>::max();
  for (std::size_t sub = 0; sub < (std::size_t{1} << sol.size()); ++sub) {
    std::uint64_t have = 0;
    float cost = 0.0F;
    for (std::size_t p = 0; p < sol.size(); ++p)
      if (sub >> p & 1U) {
        have |= masks[p];
        cost += inst.costs[static_cast<std::size_t>(sol[p])];
      }
    if (have == need) best = std::min(best, cost);
  }
  return best;
}

/// The Lagrangian costs c_j minus the multipliers of the entries of column j, in list order.
inline std::vector<float> lagrangian_costs(Instance const& inst, std::vector<float> const& u) {
  std::vector<float> g(inst.cols.size());
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    g[j] = inst.costs[j];
    for (RowIdx r : inst.cols[j]) g[j] -= u[static_cast<std::size_t>(r)];
  }
  return g;
}

}  // namespace cft::test
