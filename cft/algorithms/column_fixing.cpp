#include "cft/algorithms/column_fixing.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "cft/algorithms/limits.hpp"

namespace cft {

namespace {

// Marks the fixed columns and their rows as removed; returns the number of rows removed.
template <RowIndex Row>
Row mark_fixed(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row> const& inst,
               ReductionMaps<Row>& maps) {
  Row removed = 0;
  for (ColIdx j : cols_to_fix) {
    maps.new_col_idxs[idx(j)] = removed_col;
    for (Row r : inst.cols[idx(j)]) {
      if (maps.new_row_idxs[idx(r)] == removed_row<Row>) continue;
      maps.new_row_idxs[idx(r)] = removed_row<Row>;
      ++removed;
    }
  }
  return removed;
}

// Gives new indices, in the old order, to the columns that still cover a remaining row.
template <RowIndex Row>
ColIdx number_cols(BasicInstance<Row> const& inst, ReductionMaps<Row>& maps) {
  ColIdx next = 0;
  for (std::size_t k = 0; k < inst.cols.size(); ++k) {
    if (maps.new_col_idxs[k] == removed_col) continue;
    auto const col = inst.cols[k];
    bool const covers_some = std::any_of(col.begin(), col.end(), [&](Row r) {
      return maps.new_row_idxs[idx(r)] != removed_row<Row>;
    });
    maps.new_col_idxs[k] = covers_some ? next++ : removed_col;
  }
  return next;
}

template <RowIndex Row>
Row number_rows(ReductionMaps<Row>& maps) {
  Row next = 0;
  for (Row& nr : maps.new_row_idxs)
    if (nr != removed_row<Row>) nr = next++;
  return next;
}

// Every write goes to a position not after the one being read, so one forward pass
// suffices. A kept column's old start is read before its new start is written: when
// earlier columns lost entries, begs[k] for k == i is the very entry about to be read.
template <RowIndex Row>
void compact_cols(BasicInstance<Row>& inst, ReductionMaps<Row> const& maps) {
  auto& idxs = inst.cols.idxs;
  auto& begs = inst.cols.begs;
  std::size_t const ncols = inst.cols.size();
  std::size_t w = 0;
  std::size_t k = 0;
  std::size_t old_beg = begs[0];
  for (std::size_t i = 0; i < ncols; ++i) {
    std::size_t const old_end = begs[i + 1];  // not yet written: k <= i
    if (maps.new_col_idxs[i] != removed_col) {
      begs[k] = w;
      for (std::size_t p = old_beg; p < old_end; ++p) {
        Row const nr = maps.new_row_idxs[idx(idxs[p])];
        if (nr != removed_row<Row>) idxs[w++] = nr;
      }
      inst.costs[k] = inst.costs[i];
      ++k;
    }
    old_beg = old_end;
  }
  begs[k] = w;
  begs.resize(k + 1);
  idxs.resize(w);
  inst.costs.resize(k);
}

template <RowIndex Row>
void compact_rows(BasicInstance<Row>& inst, ReductionMaps<Row> const& maps, Row new_nrows) {
  for (std::size_t l = 0; l < inst.rows.size(); ++l) {
    Row const nl = maps.new_row_idxs[l];
    if (nl == removed_row<Row>) continue;
    auto& row = inst.rows[l];
    std::size_t len = 0;
    for (ColIdx j : row)
      if (maps.new_col_idxs[idx(j)] != removed_col) row[len++] = maps.new_col_idxs[idx(j)];
    row.resize(len);
    // Swapping keeps both lists' storage; position nl holds a removed or stale row.
    if (idx(nl) != l) inst.rows[idx(nl)].swap(row);
  }
  inst.rows.resize(idx(new_nrows));
}

template <typename T, typename Map, typename Removed>
void update_orig(std::vector<T>& orig, std::vector<Map> const& new_idxs, Removed removed,
                 std::size_t new_size) {
  // New indices never exceed old ones, so the forward walk reads before it overwrites.
  for (std::size_t k = 0; k < new_idxs.size(); ++k)
    if (new_idxs[k] != removed) orig[static_cast<std::size_t>(new_idxs[k])] = orig[k];
  orig.resize(new_size);
}

// Adds the columns to fix to the fixed list and cost, and sizes the maps for `inst`.
template <RowIndex Row>
void record_fixed(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row> const& inst,
                  FixingData<Row>& fixing, ReductionMaps<Row>& maps) {
  for (ColIdx j : cols_to_fix) {
    fixing.fixed_cols.push_back(fixing.orig_col_idxs[idx(j)]);
    fixing.fixed_cost += inst.costs[idx(j)];
  }
  maps.new_col_idxs.assign(inst.cols.size(), 0);
  maps.new_row_idxs.assign(inst.rows.size(), 0);
}

}  // namespace

template <RowIndex Row>
void make_identity(FixingData<Row>& fixing, BasicInstance<Row> const& inst) {
  fixing.orig_col_idxs.resize(inst.cols.size());
  std::iota(fixing.orig_col_idxs.begin(), fixing.orig_col_idxs.end(), ColIdx{0});
  fixing.orig_row_idxs.resize(inst.rows.size());
  std::iota(fixing.orig_row_idxs.begin(), fixing.orig_row_idxs.end(), Row{0});
  fixing.fixed_cols.clear();
  fixing.fixed_cost = 0.0F;
}

template <RowIndex Row>
void fix_columns(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row>& inst,
                 FixingData<Row>& fixing, ReductionMaps<Row>& maps) {
  auto const nrows = static_cast<Row>(inst.rows.size());
  record_fixed(cols_to_fix, inst, fixing, maps);

  if (mark_fixed(cols_to_fix, inst, maps) == nrows) {  // every row covered: nothing is left
    inst.cols.clear();
    inst.rows.clear();
    inst.costs.clear();
    fixing.orig_col_idxs.clear();
    fixing.orig_row_idxs.clear();
    return;
  }

  ColIdx const new_ncols = number_cols(inst, maps);
  Row const new_nrows = number_rows(maps);
  compact_cols(inst, maps);
  compact_rows(inst, maps, new_nrows);
  update_orig(fixing.orig_col_idxs, maps.new_col_idxs, removed_col, idx(new_ncols));
  update_orig(fixing.orig_row_idxs, maps.new_row_idxs, removed_row<Row>, idx(new_nrows));
}

template <RowIndex Row>
void fix_columns(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row> const& src,
                 BasicInstance<Row>& dst, FixingData<Row>& fixing, ReductionMaps<Row>& maps) {
  auto const nrows = static_cast<Row>(src.rows.size());
  record_fixed(cols_to_fix, src, fixing, maps);

  dst.cols.clear();
  dst.costs.clear();
  if (mark_fixed(cols_to_fix, src, maps) == nrows) {  // every row covered: nothing is left
    dst.rows.clear();
    fixing.orig_col_idxs.clear();
    fixing.orig_row_idxs.clear();
    return;
  }

  ColIdx const new_ncols = number_cols(src, maps);
  Row const new_nrows = number_rows(maps);
  for (std::size_t k = 0; k < src.cols.size(); ++k) {
    if (maps.new_col_idxs[k] == removed_col) continue;
    for (Row r : src.cols[k]) {
      Row const nr = maps.new_row_idxs[idx(r)];
      if (nr != removed_row<Row>) dst.cols.idxs.push_back(nr);
    }
    dst.cols.begs.push_back(dst.cols.idxs.size());
    dst.costs.push_back(src.costs[k]);
  }
  dst.rows.resize(idx(new_nrows));
  for (std::size_t l = 0; l < src.rows.size(); ++l) {
    Row const nl = maps.new_row_idxs[l];
    if (nl == removed_row<Row>) continue;
    auto& row = dst.rows[idx(nl)];
    row.clear();
    for (ColIdx j : src.rows[l])
      if (maps.new_col_idxs[idx(j)] != removed_col) row.push_back(maps.new_col_idxs[idx(j)]);
  }
  update_orig(fixing.orig_col_idxs, maps.new_col_idxs, removed_col, idx(new_ncols));
  update_orig(fixing.orig_row_idxs, maps.new_row_idxs, removed_row<Row>, idx(new_nrows));
}

#define CFT_INSTANTIATE(Row)                                                                   \
  template void make_identity(FixingData<Row>&, BasicInstance<Row> const&);                    \
  template void fix_columns(std::vector<ColIdx> const&, BasicInstance<Row>&, FixingData<Row>&, \
                            ReductionMaps<Row>&);                                              \
  template void fix_columns(std::vector<ColIdx> const&, BasicInstance<Row> const&,             \
                            BasicInstance<Row>&, FixingData<Row>&, ReductionMaps<Row>&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
