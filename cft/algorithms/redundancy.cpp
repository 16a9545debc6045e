#include "cft/algorithms/redundancy.hpp"

#include <algorithm>

namespace cft {

namespace {

template <RowIndex Row>
using Col = Span<Row const*>;

template <RowIndex Row>
Col<Row> col_of(BasicInstance<Row> const& inst, ColIdx j) {
  return inst.cols[static_cast<std::size_t>(j)];
}

template <RowIndex Row>
int& at(std::vector<int>& cover, Row r) {
  return cover[static_cast<std::size_t>(r)];
}

template <RowIndex Row>
Row nrows_of(BasicInstance<Row> const& inst) {
  return static_cast<Row>(inst.rows.size());
}

// Subtracts 1 from `cover` for each row of `col` and returns how many rows went back to 0.
template <RowIndex Row>
Row sub_cover(Col<Row> col, std::vector<int>& cover) {
  Row emptied = 0;
  for (Row r : col)
    if (--at(cover, r) == 0) ++emptied;
  return emptied;
}

template <RowIndex Row>
bool some_row_at_most_once(Col<Row> col, std::vector<int>& total_cover) {
  return std::any_of(col.begin(), col.end(), [&](Row r) { return at(total_cover, r) <= 1; });
}

// Makes column j a kept column: its rows count as covered by the kept set.
template <RowIndex Row>
void keep(BasicInstance<Row> const& inst, RedundancyData<Row>& red, ColIdx j, float cost) {
  Row const newly = add_coverage(inst, j, red.partial_cover);
  red.partial_cov_count = static_cast<Row>(red.partial_cov_count + newly);
  red.partial_cost += cost;
}

// Drops the dearest candidate; candidates that become the last cover of a row must stay.
template <RowIndex Row>
void drop_dearest(BasicInstance<Row> const& inst, RedundancyData<Row>& red) {
  ColIdx const dropped = red.redund_set.back().first;
  red.redund_set.pop_back();
  sub_cover(col_of(inst, dropped), red.total_cover);
  red.cols_to_remove.push_back(dropped);

  auto& set = red.redund_set;
  std::size_t kept_candidates = 0;
  for (std::size_t p = 0; p < set.size(); ++p) {
    auto const [j, c] = set[p];
    if (some_row_at_most_once(col_of(inst, j), red.total_cover))
      keep(inst, red, j, c);
    else
      set[kept_candidates++] = set[p];
  }
  set.resize(kept_candidates);
}

// Keeps the columns of `sol` that are not in `cols_to_remove`, in their order.
void take_out(std::vector<ColIdx> const& cols_to_remove, std::vector<ColIdx>& sol) {
  auto const removed = [&](ColIdx j) {
    return std::find(cols_to_remove.begin(), cols_to_remove.end(), j) != cols_to_remove.end();
  };
  sol.erase(std::remove_if(sol.begin(), sol.end(), removed), sol.end());
}

template <RowIndex Row>
void remove_all_candidates(RedundancyData<Row>& red, std::vector<ColIdx>& sol) {
  for (auto const& cand : red.redund_set) red.cols_to_remove.push_back(cand.first);
  take_out(red.cols_to_remove, sol);
}

}  // namespace

template <RowIndex Row, std::size_t Depth>
void enumerate_removals(BasicInstance<Row> const& inst, RedundancyData<Row>& red,
                        KeepFlags& curr_keep, KeepFlags& best_keep) {
  // Each level is its own instantiation; the last one is always a leaf, since at most
  // max_enum_depth candidates reach the search.
  if constexpr (Depth < max_enum_depth) {
    if (Depth != red.redund_set.size() && red.partial_cov_count != nrows_of(inst)) {
      auto const [j, c] = red.redund_set[Depth];
      Col<Row> const col = col_of(inst, j);

      // Including j pays only if it covers a row no kept column covers; the bound
      // prunes sets that cannot beat the best one.
      if (red.partial_cost + c < red.best_cost && std::any_of(col.begin(), col.end(), [&](Row r) {
            return at(red.partial_cover, r) == 0;
          })) {
        curr_keep[Depth] = 1;
        Row const newly = add_coverage(inst, j, red.partial_cover);
        red.partial_cov_count = static_cast<Row>(red.partial_cov_count + newly);
        red.partial_cost += c;
        enumerate_removals<Row, Depth + 1>(inst, red, curr_keep, best_keep);
        curr_keep[Depth] = 0;
        Row const emptied = sub_cover(col, red.partial_cover);
        red.partial_cov_count = static_cast<Row>(red.partial_cov_count - emptied);
        red.partial_cost -= c;
      }

      // Excluding j is allowed only while every row of j keeps another cover among the
      // kept and undecided columns, so every leaf covers what the solution covered.
      if (std::all_of(col.begin(), col.end(), [&](Row r) { return at(red.total_cover, r) >= 2; })) {
        sub_cover(col, red.total_cover);
        enumerate_removals<Row, Depth + 1>(inst, red, curr_keep, best_keep);
        add_coverage(inst, j, red.total_cover);
      }
      return;
    }
  }
  if (red.partial_cost < red.best_cost) {
    red.best_cost = red.partial_cost;
    best_keep = curr_keep;
  }
}

template <RowIndex Row>
float remove_redundancies(BasicInstance<Row> const& inst, RedundancyData<Row>& red,
                          std::vector<ColIdx>& sol, float cutoff) {
  Row const nrows = nrows_of(inst);
  red.redund_set.clear();
  red.partial_cover.assign(inst.rows.size(), 0);
  red.partial_cov_count = 0;
  red.cols_to_remove.clear();
  red.best_cost = cutoff;
  red.partial_cost = 0.0F;

  // A column that covers some row alone must stay; the others are candidates.
  for (ColIdx j : sol) {
    float const c = inst.costs[static_cast<std::size_t>(j)];
    if (some_row_at_most_once(col_of(inst, j), red.total_cover)) {
      keep(inst, red, j, c);
      if (cutoff <= red.partial_cost) return red.partial_cost;  // cannot beat the cutoff
    } else {
      red.redund_set.emplace_back(j, c);
    }
  }
  std::sort(red.redund_set.begin(), red.redund_set.end(),
            [](auto const& a, auto const& b) { return a.second < b.second; });

  if (red.redund_set.empty()) return red.partial_cost;
  if (red.partial_cov_count == nrows) {
    remove_all_candidates(red, sol);
    return red.partial_cost;
  }

  // Too many candidates for the exhaustive search: drop the dearest ones first.
  while (red.redund_set.size() > max_enum_depth && red.partial_cov_count != nrows) {
    drop_dearest(inst, red);
    if (!(red.partial_cost < red.best_cost)) break;
  }
  if (red.partial_cost >= red.best_cost) return red.partial_cost;
  if (red.redund_set.empty()) {
    take_out(red.cols_to_remove, sol);
    return red.partial_cost;
  }
  if (red.partial_cov_count == nrows) {
    remove_all_candidates(red, sol);
    return red.partial_cost;
  }

  KeepFlags curr_keep = {};
  KeepFlags best_keep = {};
  float const cost_before = red.best_cost;
  enumerate_removals<Row, 0>(inst, red, curr_keep, best_keep);
  if (!(red.best_cost < cost_before)) return red.best_cost;  // nothing below the cutoff

  for (std::size_t p = 0; p < red.redund_set.size(); ++p)
    if (best_keep[p] == 0) red.cols_to_remove.push_back(red.redund_set[p].first);
  take_out(red.cols_to_remove, sol);
  return red.best_cost;
}

#define CFT_INSTANTIATE(Row)                                                                \
  template void enumerate_removals<Row, 0>(BasicInstance<Row> const&, RedundancyData<Row>&, \
                                           KeepFlags&, KeepFlags&);                         \
  template float remove_redundancies(BasicInstance<Row> const&, RedundancyData<Row>&,       \
                                     std::vector<ColIdx>&, float);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
