/*
 * Guards and transposes the flat list-of-lists matrix. The checks only read and report the first
 * fault by throwing; the transpose checks no element itself, so its input must already have a
 * sound shape and rows in range. It makes two passes over the elements, one to count each row's
 * entries and one to place the column indices.
 */
#include "cft/core/sparse_bin_mat.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace cft {

template <RowIndex Row>
void check_shape(SparseBinMat<Row> const& mat) {
  auto const& begs = mat.begs;
  if (begs.empty())
    throw std::runtime_error("Invalid matrix: begs is empty, it must hold at least the entry 0.");
  if (begs.front() != 0)
    throw std::runtime_error(
        fmt::format("Invalid matrix: begs[0] is {} but must be 0.", begs.front()));
  // With the first entry 0 and the last equal to the length of `idxs`, this ordering keeps every
  // list inside `idxs`. For example, begs {0, 3, 2} fails at position 2 (2 after 3).
  for (std::size_t i = 1; i < begs.size(); ++i)
    if (begs[i] < begs[i - 1])
      throw std::runtime_error(fmt::format(
          "Invalid matrix: begs decreases at position {} ({} after {}).", i, begs[i], begs[i - 1]));
  if (begs.back() != mat.idxs.size())
    throw std::runtime_error(
        fmt::format("Invalid matrix: the last entry of begs is {} but idxs holds {} elements.",
                    begs.back(), mat.idxs.size()));
}

template <RowIndex Row>
std::size_t checked_size(SparseBinMat<Row> const& mat) {
  // size() subtracts 1 from an unsigned length, so an empty `begs` would wrap to a huge count.
  if (mat.begs.empty())
    throw std::runtime_error("Invalid matrix: begs is empty, it must hold at least the entry 0.");
  return mat.size();
}

template <RowIndex Row>
void check_list(SparseBinMat<Row> const& mat, std::size_t i) {
  std::size_t const n = checked_size(mat);
  if (i >= n)
    throw std::out_of_range(fmt::format("List index {} out of range for {} lists.", i, n));
  // i < n makes i + 1 a valid position in `begs`, so both reads stay in bounds.
  std::size_t const beg = mat.begs[i];
  std::size_t const end = mat.begs[i + 1];
  if (beg > end || end > mat.idxs.size())
    throw std::runtime_error(
        fmt::format("Invalid matrix: list {} spans positions {} to {} but idxs holds {} elements.",
                    i, beg, end, mat.idxs.size()));
}

// Walks the lists through `begs`, so the offsets must be valid beforehand. With nrows 0, any
// element at all fails.
template <RowIndex Row>
void check_row_range(SparseBinMat<Row> const& cols, Row nrows) {
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (Row r : cols[j])
      if (r < 0 || r >= nrows)
        throw std::runtime_error(fmt::format(
            "Row index {} of list {} is outside 0..{} (nrows is {}).", r, j, nrows - 1, nrows));
}

template <RowIndex Row>
void fill_rows_from_cols(SparseBinMat<Row> const& cols, Row nrows,
                         std::vector<std::vector<ColIdx>>& rows) {
  std::vector<std::size_t> fill;
  fill_rows_from_cols(cols, nrows, rows, fill);
}

template <RowIndex Row>
void fill_rows_from_cols(SparseBinMat<Row> const& cols, Row nrows,
                         std::vector<std::vector<ColIdx>>& rows, std::vector<std::size_t>& fill) {
  // A negative count converts to a size no vector can hold: resize throws
  // std::length_error before touching `rows`.
  rows.resize(static_cast<std::size_t>(nrows));
  // Counted first, so that each list is sized once (keeping its storage) and filled by
  // position.
  fill.assign(rows.size(), 0);
  // Counts over the whole of `idxs`, while the filling below goes list by list; the two agree only
  // if `begs` spans `idxs` exactly.
  for (Row r : cols.idxs) ++fill[static_cast<std::size_t>(r)];
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r].resize(fill[r]);
    // From here the counter is the next free position in row r. Lists {0, 2} and {2} with 3 rows
    // count 1, 0, 2 and give rows {0}, {}, {0, 1}.
    fill[r] = 0;
  }
  auto const ncols = static_cast<ColIdx>(cols.size());
  // Ascending j is what leaves each row list sorted without a sort.
  for (ColIdx j = 0; j < ncols; ++j)
    for (Row r : cols[static_cast<std::size_t>(j)]) {
      auto const i = static_cast<std::size_t>(r);
      rows[i][fill[i]++] = j;
    }
}

// The template bodies are visible only in this source file, so a function missing here would fail
// to link when used elsewhere.
#define CFT_INSTANTIATE(Row)                                            \
  template void check_shape(SparseBinMat<Row> const&);                  \
  template std::size_t checked_size(SparseBinMat<Row> const&);          \
  template void check_list(SparseBinMat<Row> const&, std::size_t);      \
  template void check_row_range(SparseBinMat<Row> const&, Row);         \
  template void fill_rows_from_cols(SparseBinMat<Row> const&, Row,      \
                                    std::vector<std::vector<ColIdx>>&); \
  template void fill_rows_from_cols(SparseBinMat<Row> const&, Row,      \
                                    std::vector<std::vector<ColIdx>>&, std::vector<std::size_t>&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
