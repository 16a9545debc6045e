#pragma once
// A list of lists of indices stored in two flat arrays, its list views, and the
// transpose that turns column lists into row lists. Checked by core_test.cpp.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace cft {

/// The row indices of the module's records: 16-bit, so such an instance has at most
/// 32767 rows.
using RowIdx = short;
/// The row indices of larger instances. The instance and the search are templates on the
/// row index type, compiled for these two.
using WideRowIdx = int;
/// Column indices are 32-bit signed.
using ColIdx = int;

/// One of the two row index types.
template <typename T>
concept RowIndex = std::same_as<T, RowIdx> || std::same_as<T, WideRowIdx>;

/// Expands X(Row) for each row index type: the explicit instantiations of the templated
/// code in its .cpp files.
#define CFT_FOR_EACH_ROW_TYPE(X) X(::cft::RowIdx) X(::cft::WideRowIdx)

/// Returns a row or column index as a position in a vector (indices are never negative).
/// A template, since WideRowIdx is ColIdx.
template <std::integral Idx>
std::size_t idx(Idx i) {
  return static_cast<std::size_t>(i);
}

/// A non-owning view of a run of elements, from `first` up to `last`.
template <typename P>
struct Span {
  P first;
  P last;

  [[nodiscard]] P begin() const { return first; }
  [[nodiscard]] P end() const { return last; }
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(last - first); }
  [[nodiscard]] bool empty() const { return first == last; }
  decltype(auto) operator[](std::size_t i) const { return first[i]; }
};

/// A list of lists of indices: list i is idxs[begs[i] .. begs[i+1]).
template <typename T>
struct SparseBinMat {
  std::vector<T> idxs;
  std::vector<std::size_t> begs = {0};

  /// Returns the number of lists.
  [[nodiscard]] std::size_t size() const { return begs.size() - 1; }

  /// Returns the view of list i; i must be below size().
  Span<T*> operator[](std::size_t i) { return {idxs.data() + begs[i], idxs.data() + begs[i + 1]}; }
  Span<T const*> operator[](std::size_t i) const {
    return {idxs.data() + begs[i], idxs.data() + begs[i + 1]};
  }

  /// Appends a list holding the elements of `list` in order.
  template <typename Seq>
  void push_back(Seq const& list) {
    idxs.insert(idxs.end(), std::begin(list), std::end(list));
    begs.push_back(idxs.size());
  }
  void push_back(std::initializer_list<T> list) {
    idxs.insert(idxs.end(), list.begin(), list.end());
    begs.push_back(idxs.size());
  }

  /// Removes every list.
  void clear() {
    idxs.clear();
    begs.assign(1, 0);
  }
};

/// Throws std::runtime_error unless `begs` is a valid offset array for `idxs`:
/// non-empty, starting at 0, never decreasing and ending at the length of `idxs`.
/// Matrices built by this library always pass; the check guards hand-assigned fields.
template <RowIndex Row>
void check_shape(SparseBinMat<Row> const& mat);

/// Returns size() after checking that `begs` is not empty (std::runtime_error).
template <RowIndex Row>
std::size_t checked_size(SparseBinMat<Row> const& mat);

/// Checks that list i exists (std::out_of_range) and that its two bounds are ordered
/// and lie within `idxs` (std::runtime_error), reading nothing else.
template <RowIndex Row>
void check_list(SparseBinMat<Row> const& mat, std::size_t i);

/// Throws std::runtime_error if some element of `cols` lies outside 0..nrows-1.
template <RowIndex Row>
void check_row_range(SparseBinMat<Row> const& cols, Row nrows);

/// Builds the transposed lists: rows[r] lists, in increasing order, every j whose
/// list holds r (twice if the list holds r twice). Every element must lie in
/// 0..nrows-1; a negative nrows fails with std::length_error before `rows` changes.
template <RowIndex Row>
void fill_rows_from_cols(SparseBinMat<Row> const& cols, Row nrows,
                         std::vector<std::vector<ColIdx>>& rows);

/// The same with `fill` as its per-row counters, so that a caller that rebuilds its rows
/// again and again allocates nothing once the lists and `fill` have grown.
template <RowIndex Row>
void fill_rows_from_cols(SparseBinMat<Row> const& cols, Row nrows,
                         std::vector<std::vector<ColIdx>>& rows, std::vector<std::size_t>& fill);

}  // namespace cft
