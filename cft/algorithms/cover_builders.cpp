#include "cft/algorithms/cover_builders.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "cft/algorithms/greedy.hpp"

namespace cft {

namespace {

// The key of a zero-cost column that covers an uncovered row: above any other.
constexpr double zero_cost_key = std::numeric_limits<double>::max();

}  // namespace

template <RowIndex Row>
std::optional<Solution> greedy_cover(BasicInstance<Row> const& inst) {
  // Greedy takes columns that list each row once: a column listing a row twice is
  // copied without its repeats (the whole instance then, once per solve at most).
  BasicInstance<Row> unique;
  std::vector<ColIdx> last(inst.rows.size(), -1);
  bool repeats = false;
  for (std::size_t j = 0; j < inst.cols.size() && !repeats; ++j)
    for (Row r : inst.cols[j]) {
      ColIdx& l = last[static_cast<std::size_t>(r)];
      repeats = repeats || l == static_cast<ColIdx>(j);
      l = static_cast<ColIdx>(j);
    }
  if (repeats) {
    std::fill(last.begin(), last.end(), -1);
    unique.costs = inst.costs;
    for (std::size_t j = 0; j < inst.cols.size(); ++j) {
      for (Row r : inst.cols[j]) {
        ColIdx& l = last[static_cast<std::size_t>(r)];
        if (l == static_cast<ColIdx>(j)) continue;
        l = static_cast<ColIdx>(j);
        unique.cols.idxs.push_back(r);
      }
      unique.cols.begs.push_back(unique.cols.idxs.size());
    }
    fill_rows_from_cols(unique.cols, static_cast<Row>(inst.rows.size()), unique.rows);
  }
  Greedy<Row> greedy;
  std::vector<float> const zeros(inst.rows.size(), 0.0F);
  std::vector<ColIdx> cols;
  if (greedy(repeats ? unique : inst, zeros, inst.costs, cols, std::numeric_limits<ColIdx>::max(),
             std::numeric_limits<float>::max()) == std::numeric_limits<float>::max())
    return std::nullopt;
  return without_redundant(inst, std::move(cols));
}

template <RowIndex Row>
Solution without_redundant(BasicInstance<Row> const& inst, std::vector<ColIdx> cols) {
  std::vector<int> count(inst.rows.size(), 0);
  std::vector<std::size_t> seen(inst.rows.size(), 0);
  std::size_t walk = 0;
  auto const for_rows = [&](ColIdx j, auto&& fn) {
    ++walk;
    for (Row r : inst.cols[static_cast<std::size_t>(j)]) {
      auto const i = static_cast<std::size_t>(r);
      if (seen[i] != walk) {
        seen[i] = walk;
        fn(i);
      }
    }
  };
  for (ColIdx j : cols) for_rows(j, [&](std::size_t i) { ++count[i]; });
  std::sort(cols.begin(), cols.end(), [&](ColIdx a, ColIdx b) {
    return inst.costs[static_cast<std::size_t>(a)] > inst.costs[static_cast<std::size_t>(b)];
  });
  std::erase_if(cols, [&](ColIdx j) {
    bool spare = true;
    for_rows(j, [&](std::size_t i) { spare = spare && count[i] >= 2; });
    if (spare) for_rows(j, [&](std::size_t i) { --count[i]; });
    return spare;
  });
  std::sort(cols.begin(), cols.end());
  Solution sol;
  sol.idxs = std::move(cols);
  for (ColIdx j : sol.idxs) sol.cost += inst.costs[static_cast<std::size_t>(j)];
  return sol;
}

// On large random unit-cost instances the rare-rows rule gives covers 1.5% below the plain
// greedy's (1,554 columns against 1,581 on the unit-cost instance of benchmarks/scale.py, in
// 0.3 s), so a worker's first local search starts from the cheaper of the two covers, or,
// when the best cover came from elsewhere, one search after a stall starts from it.
// `stop` is polled every 1024 columns scored or picked; none when it gives true.
template <RowIndex Row>
std::optional<Solution> rare_rows_cover(BasicInstance<Row> const& inst,
                                        std::function<bool()> const& stop) {
  constexpr std::size_t poll = 1024;
  std::size_t const nrows = inst.rows.size();
  std::vector<double> weight(nrows, 0.0);
  for (std::size_t r = 0; r < nrows; ++r) {
    if (inst.rows[r].empty()) return std::nullopt;
    weight[r] = 1.0 / static_cast<double>(inst.rows[r].size());
  }
  std::vector<char> covered(nrows, 0);
  std::vector<std::size_t> seen(nrows, 0);
  std::size_t walk = 0;
  auto const key = [&](std::size_t j) {
    ++walk;
    double sum = 0.0;
    for (Row r : inst.cols[j]) {
      auto const i = static_cast<std::size_t>(r);
      if (covered[i] == 0 && seen[i] != walk) sum += weight[i];
      seen[i] = walk;
    }
    float const c = inst.costs[j];
    return c > 0.0F ? sum / static_cast<double>(c) : (sum > 0.0 ? zero_cost_key : 0.0);
  };
  // Lazy: a popped key that has fallen goes back with its new value.
  std::vector<std::pair<double, ColIdx>> heap;
  heap.reserve(inst.cols.size());
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    if (j % poll == 0 && stop()) return std::nullopt;
    heap.emplace_back(key(j), -static_cast<ColIdx>(j));  // ties: the lower index first
  }
  std::make_heap(heap.begin(), heap.end());
  std::size_t left = nrows;
  std::vector<ColIdx> cols;
  for (std::size_t pops = 0; left > 0 && !heap.empty(); ++pops) {
    if (pops % poll == 0 && stop()) return std::nullopt;
    std::pop_heap(heap.begin(), heap.end());
    auto [old_key, neg] = heap.back();
    heap.pop_back();
    auto const j = static_cast<std::size_t>(-neg);
    double const now = key(j);
    if (now <= 0.0) continue;
    if (now < old_key && !heap.empty() && std::make_pair(now, neg) < heap.front()) {
      heap.emplace_back(now, neg);
      std::push_heap(heap.begin(), heap.end());
      continue;
    }
    cols.push_back(static_cast<ColIdx>(j));
    for (Row r : inst.cols[j]) {
      auto const i = static_cast<std::size_t>(r);
      if (covered[i] == 0) --left;
      covered[i] = 1;
    }
  }
  if (left > 0) return std::nullopt;
  return without_redundant(inst, std::move(cols));
}

#define CFT_INSTANTIATE(Row)                                                      \
  template std::optional<Solution> greedy_cover(BasicInstance<Row> const&);       \
  template std::optional<Solution> rare_rows_cover(BasicInstance<Row> const&,     \
                                                   std::function<bool()> const&); \
  template Solution without_redundant(BasicInstance<Row> const&, std::vector<ColIdx>);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
