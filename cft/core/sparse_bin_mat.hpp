#pragma once
// A list of lists of indices stored in two flat arrays, its list views, and the
// transpose that turns column lists into row lists. Checked by core_test.cpp.

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace cft {

/// Row indices are 16-bit, so an instance has at most 32767 rows.
using RowIdx = short;
/// Column indices are 32-bit signed.
using ColIdx = int;

/// Returns a row or column index as a position in a vector (indices are never negative).
inline std::size_t idx(RowIdx r) { return static_cast<std::size_t>(r); }
inline std::size_t idx(ColIdx j) { return static_cast<std::size_t>(j); }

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
void check_shape(SparseBinMat<RowIdx> const& mat);

/// Returns size() after checking that `begs` is not empty (std::runtime_error).
std::size_t checked_size(SparseBinMat<RowIdx> const& mat);

/// Checks that list i exists (std::out_of_range) and that its two bounds are ordered
/// and lie within `idxs` (std::runtime_error), reading nothing else.
void check_list(SparseBinMat<RowIdx> const& mat, std::size_t i);

/// Throws std::runtime_error if some element of `cols` lies outside 0..nrows-1.
void check_row_range(SparseBinMat<RowIdx> const& cols, RowIdx nrows);

/// Builds the transposed lists: rows[r] lists, in increasing order, every j whose
/// list holds r (twice if the list holds r twice). Every element must lie in
/// 0..nrows-1; a negative nrows fails with std::length_error before `rows` changes.
void fill_rows_from_cols(SparseBinMat<RowIdx> const& cols, RowIdx nrows,
                         std::vector<std::vector<ColIdx>>& rows);

}  // namespace cft
