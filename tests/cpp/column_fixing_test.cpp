/*
 * Checks that cft::fix_columns takes chosen columns and the rows they cover out of an instance and
 * keeps the way back to the input's indices. Each test runs make_identity on the FixingData before
 * the first fix_columns; from then on FixingData accumulates over calls, while ReductionMaps
 * describes the last call alone. Hand-worked cases come first, then random instances compared with
 * a reduction rebuilt from the original, then the overload that writes into a second instance, and
 * last a count of allocations.
 */
#include "cft/algorithms/column_fixing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/limits.hpp"
#include "support/alloc_counter.hpp"
#include "support/cover_util.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::removed_col;
using cft::RowIdx;
using cft::test::Cols;
using cft::test::Sol;

// Copies the columns into plain vectors, so that comparisons see the entries and their order but
// not how the matrix stores them.
Cols cols_of(cft::Instance const& inst) {
  Cols out;
  for (std::size_t j = 0; j < inst.cols.size(); ++j)
    out.emplace_back(inst.cols[j].begin(), inst.cols[j].end());
  return out;
}

// The row lists a reduced instance must have: the transpose of its column lists.
std::vector<std::vector<ColIdx>> transpose(Cols const& cols, std::size_t nrows) {
  // The rows come from the library's own fill_rows_from_cols, so a comparison with this result
  // tests that a reduced instance agrees with that function, not the function itself.
  cft::SparseBinMat<RowIdx> mat;
  for (auto const& c : cols) mat.push_back(c);
  std::vector<std::vector<ColIdx>> rows;
  // The row count has to be passed in, since column lists alone cannot tell how many rows there
  // are.
  cft::fill_rows_from_cols(mat, static_cast<RowIdx>(nrows), rows);
  return rows;
}

TEST(column_fixing, reduces_in_place) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<float> costs;
    Sol fix;
    Cols expected_cols;
    std::vector<float> expected_costs;
    // The two `new_` lists are indexed by position before the call, the two `orig_` lists below by
    // position after it; the latter hold indices of the input.
    std::vector<ColIdx> new_col_idxs;
    std::vector<RowIdx> new_row_idxs;
    std::vector<ColIdx> orig_col_idxs;
    std::vector<RowIdx> orig_row_idxs;
    // Input indices in the order they were fixed, with repeats kept.
    Sol fixed_cols;
    float fixed_cost;
  };
  constexpr ColIdx gone = removed_col;
  constexpr RowIdx cut = cft::removed_row<RowIdx>;
  // In the first case, fixing column 2 removes row 0, so rows 1 and 2 become 0 and 1. Column 0
  // shrinks to one entry, and column 1 moves from offset 2 to offset 1. Its start is also the end
  // of column 0: had the new value been written before the old one was read, column 1 would be
  // copied from the wrong offset.
  const Case cases[] = {
      {"a kept column's old start is read before its new start is written",
       {{0, 1}, {1, 2}, {0}},
       {1, 2, 3},
       {2},
       {{0}, {0, 1}},
       {1, 2},
       {0, 1, gone},
       {cut, 0, 1},
       {0, 1},
       {1, 2},
       {2},
       3},
      {"a column covering only fixed rows goes without being fixed",
       {{0}, {0}, {1}, {0, 1}},
       {1, 2, 3, 4},
       {0},
       {{0}, {0}},
       {3, 4},
       {gone, gone, 0, 1},
       {cut, 0},
       {2, 3},
       {1},
       {0},
       1},
      {"a column without rows goes",
       {{0}, {}, {1}},
       {1, 2, 3},
       {0},
       {{0}},
       {3},
       {gone, gone, 0},
       {cut, 0},
       {2},
       {1},
       {0},
       1},
      {"nothing fixed: only the empty columns go",
       {{0}, {}, {1}},
       {1, 2, 3},
       {},
       {{0}, {1}},
       {1, 3},
       {0, gone, 1},
       {0, 1},
       {0, 2},
       {0, 1},
       {},
       0},
      {"a column named twice is recorded twice",
       {{0}, {1}, {0, 1}},
       {1.5F, 2, 3},
       {0, 0},
       {{0}, {0}},
       {2, 3},
       {gone, 0, 1},
       {cut, 0},
       {1, 2},
       {1},
       {0, 0},
       3},
      {"order of columns, rows and entries is kept",
       {{3, 1, 2}, {2, 0}, {0, 3}, {1, 1}},
       {1, 2, 3, 4},
       {1},
       {{1, 0}, {1}, {0, 0}},
       {1, 3, 4},
       {0, gone, 1, 2},
       {cut, 0, cut, 1},
       {0, 2, 3},
       {1, 3},
       {1},
       2},
      {"fixed columns covering every row leave nothing",
       {{0, 1}, {1}, {2}},
       {1, 2, 3},
       {0, 2},
       {},
       {},
       {gone, 0, gone},
       {cut, cut, cut},
       {},
       {},
       {0, 2},
       4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto inst = cft::test::make_instance(c.cols, c.costs);
    cft::FixingData<RowIdx> fixing;
    cft::make_identity(fixing, inst);
    cft::ReductionMaps<RowIdx> maps;
    cft::fix_columns(c.fix, inst, fixing, maps);
    EXPECT_EQ(cols_of(inst), c.expected_cols);
    // cols_of reads only between column starts and ends, so entries left over behind the last
    // column after compaction would show up here alone.
    EXPECT_EQ(inst.cols.begs.back(), inst.cols.idxs.size());
    EXPECT_EQ(inst.costs, c.expected_costs);
    // The number of rows left is taken from the expected row map, which has one entry per
    // remaining row.
    EXPECT_EQ(inst.rows, transpose(c.expected_cols, c.orig_row_idxs.size()));
    EXPECT_EQ(maps.new_col_idxs, c.new_col_idxs);
    EXPECT_EQ(maps.new_row_idxs, c.new_row_idxs);
    EXPECT_EQ(fixing.orig_col_idxs, c.orig_col_idxs);
    EXPECT_EQ(fixing.orig_row_idxs, c.orig_row_idxs);
    EXPECT_EQ(fixing.fixed_cols, c.fixed_cols);
    EXPECT_EQ(fixing.fixed_cost, c.fixed_cost);
  }
}

TEST(column_fixing, successive_fixings_compose) {
  // A ring of five rows: column j covers rows j and j+1.
  auto inst = cft::test::make_instance({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}, {1, 2, 3, 4, 5});
  cft::FixingData<RowIdx> fixing;
  cft::make_identity(fixing, inst);
  EXPECT_EQ(fixing.orig_col_idxs, (std::vector<ColIdx>{0, 1, 2, 3, 4}));
  EXPECT_EQ(fixing.orig_row_idxs, (std::vector<RowIdx>{0, 1, 2, 3, 4}));
  cft::ReductionMaps<RowIdx> maps;

  // Column 0 takes rows 0 and 1 with it, so rows 2, 3 and 4 become 0, 1 and 2. Column 1 keeps only
  // its row 2, now 0, and column 4 only its row 4, now 2.
  cft::fix_columns({0}, inst, fixing, maps);
  EXPECT_EQ(cols_of(inst), (Cols{{0}, {0, 1}, {1, 2}, {2}}));
  EXPECT_EQ(fixing.orig_col_idxs, (std::vector<ColIdx>{1, 2, 3, 4}));
  EXPECT_EQ(fixing.orig_row_idxs, (std::vector<RowIdx>{2, 3, 4}));

  // Column 1 of the reduced instance is column 2 of the input.
  cft::fix_columns({1}, inst, fixing, maps);
  // Input column 2 covers rows 2 and 3, which leaves row 4 alone. Input columns 3 and 4 both
  // shrink to that row, and input column 1 has no row left, so it goes too.
  EXPECT_EQ(cols_of(inst), (Cols{{0}, {0}}));
  EXPECT_EQ(inst.costs, (std::vector<float>{4, 5}));
  EXPECT_EQ(fixing.orig_col_idxs, (std::vector<ColIdx>{3, 4}));
  EXPECT_EQ(fixing.orig_row_idxs, (std::vector<RowIdx>{4}));
  // The second call named column 1, but the record holds its input index 2; the cost is 1 + 3 = 4.
  EXPECT_EQ(fixing.fixed_cols, (Sol{0, 2}));
  EXPECT_EQ(fixing.fixed_cost, 4.0F);
  // The maps start from the instance as it was before the second call: four entries for input
  // columns 1 to 4, not five for the whole input.
  EXPECT_EQ(maps.new_col_idxs, (std::vector<ColIdx>{removed_col, removed_col, 0, 1}));
  EXPECT_EQ(maps.new_row_idxs,
            (std::vector<RowIdx>{cft::removed_row<RowIdx>, cft::removed_row<RowIdx>, 0}));

  // Back to the identity for a fresh copy.
  auto const fresh = cft::test::make_instance({{0}, {0, 1}}, {1, 1});
  // Besides resizing the index lists to the smaller instance, this must clear the fixed columns
  // and the cost gathered above.
  cft::make_identity(fixing, fresh);
  EXPECT_EQ(fixing.orig_col_idxs, (std::vector<ColIdx>{0, 1}));
  EXPECT_EQ(fixing.orig_row_idxs, (std::vector<RowIdx>{0, 1}));
  EXPECT_TRUE(fixing.fixed_cols.empty());
  EXPECT_EQ(fixing.fixed_cost, 0.0F);
}

TEST(column_fixing, mapped_back_solutions_cover_the_original) {
  // The trial number seeds the generator and picks the variant: 4 to 12 rows, repeated rows in
  // every third trial, and two draws per round instead of one in even trials.
  for (unsigned trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(trial);
    auto orig = cft::test::random_instance(rng, 4 + static_cast<int>(trial % 9), 14, 0.3, 9);
    if (trial % 3 == 0) orig = cft::test::with_repeated_rows(rng, orig, 0.3);
    cft::Instance inst = orig;
    cft::FixingData<RowIdx> fixing;
    cft::make_identity(fixing, inst);
    cft::ReductionMaps<RowIdx> maps;

    // Indexed by input row and kept across the rounds, so each round is checked against the
    // original and not against the round before.
    std::vector<char> row_fixed(orig.rows.size(), 0);
    for (int round = 0; round < 3 && !inst.rows.empty(); ++round) {
      // Needs at least one column. Once no row is left no column is either, which is why the loop
      // also ends on empty rows.
      std::uniform_int_distribution<ColIdx> pick(0, static_cast<ColIdx>(inst.cols.size()) - 1);
      Sol fix = {pick(rng)};
      if (trial % 2 == 0) fix.push_back(pick(rng));
      // Must run before fix_columns, which rewrites orig_col_idxs: the drawn indices refer to the
      // instance as it is now.
      for (ColIdx j : fix)
        for (RowIdx r : orig.cols[static_cast<std::size_t>(fixing.orig_col_idxs[j])])
          row_fixed[static_cast<std::size_t>(r)] = 1;
      cft::fix_columns(fix, inst, fixing, maps);

      // The reduced instance is the original restricted to the rows left and to the columns
      // still covering one of them, in the original order.
      Sol expected_orig_cols;
      Cols expected_cols;
      std::vector<RowIdx> expected_orig_rows;
      // The -1 of a fixed row is never read, because the column loop below skips those rows.
      std::vector<RowIdx> new_row(orig.rows.size(), -1);
      for (std::size_t r = 0; r < orig.rows.size(); ++r)
        if (!row_fixed[r]) {
          new_row[r] = static_cast<RowIdx>(expected_orig_rows.size());
          expected_orig_rows.push_back(static_cast<RowIdx>(r));
        }
      for (std::size_t j = 0; j < orig.cols.size(); ++j) {
        std::vector<RowIdx> col;
        for (RowIdx r : orig.cols[j])
          if (!row_fixed[static_cast<std::size_t>(r)])
            col.push_back(new_row[static_cast<std::size_t>(r)]);
        // Drops the fixed columns without a test of their own: all their rows are marked, so
        // nothing of them remains.
        if (col.empty()) continue;
        expected_orig_cols.push_back(static_cast<ColIdx>(j));
        expected_cols.push_back(col);
      }
      EXPECT_EQ(fixing.orig_row_idxs, expected_orig_rows);
      EXPECT_EQ(fixing.orig_col_idxs, expected_orig_cols);
      EXPECT_EQ(cols_of(inst), expected_cols);
      EXPECT_EQ(inst.rows, transpose(expected_cols, expected_orig_rows.size()));
      ASSERT_EQ(inst.costs.size(), expected_orig_cols.size());
      for (std::size_t k = 0; k < inst.costs.size(); ++k)
        EXPECT_EQ(inst.costs[k], orig.costs[static_cast<std::size_t>(expected_orig_cols[k])]);
    }

    float expected_fixed_cost = 0.0F;
    // Both draws of a round may name the same column; it is then recorded twice and its cost
    // counts twice, here as in fix_columns.
    for (ColIdx j : fixing.fixed_cols)
      expected_fixed_cost += orig.costs[static_cast<std::size_t>(j)];
    EXPECT_EQ(fixing.fixed_cost, expected_fixed_cost);

    // Every cover of the reduced instance, mapped back and completed with the fixed
    // columns, covers the original. Try all columns and each single-column removal.
    Sol all;
    for (std::size_t k = 0; k < inst.cols.size(); ++k) all.push_back(static_cast<ColIdx>(k));
    // The last pass, with `skip` equal to the size, removes nothing and so tries all columns.
    for (std::size_t skip = 0; skip <= all.size(); ++skip) {
      Sol reduced = all;
      if (skip < all.size()) reduced.erase(reduced.begin() + static_cast<std::ptrdiff_t>(skip));
      // Without the skipped column a row may be uncovered; such a set is no cover and says nothing
      // about the mapping.
      if (!cft::test::covers_all_rows(inst, reduced)) continue;
      Sol mapped = fixing.fixed_cols;
      // Only the reduced indices need translating, as fixed_cols already holds input indices.
      for (ColIdx k : reduced) mapped.push_back(fixing.orig_col_idxs[static_cast<std::size_t>(k)]);
      EXPECT_TRUE(cft::test::covers_all_rows(orig, mapped)) << "skipping " << skip;
    }
  }
}

TEST(column_fixing, reducing_into_another_instance_matches_a_copy_reduced_in_place) {
  // One destination for every case, so that each reduction reuses the storage of a larger
  // or smaller one; the source stays as it was.
  struct Case {
    int nrows;
    int ncols;
    double density;
    std::size_t nfix;  // columns drawn to fix; `all` fixes every column instead
  };
  constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
  Case const cases[] = {{30, 200, 0.08, 3}, {8, 40, 0.3, 1},  {50, 500, 0.04, 12},
                        {10, 30, 0.2, all}, {20, 90, 0.1, 0}, {40, 300, 0.05, 6}};
  cft::Instance dst;
  cft::FixingData<RowIdx> into;
  cft::ReductionMaps<RowIdx> maps;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::mt19937 rng(static_cast<unsigned>(100 + c));
    auto const& k = cases[c];
    auto const src = cft::test::random_instance(rng, k.nrows, k.ncols, k.density, 20);
    Sol fix;
    std::uniform_int_distribution<ColIdx> pick(0, static_cast<ColIdx>(src.cols.size()) - 1);
    // With `all`, the minimum caps the loop at the column count and `f` itself is the column;
    // otherwise each pass draws one at random, and a count of 0 fixes nothing.
    for (std::size_t f = 0; f < std::min(k.nfix, src.cols.size()); ++f)
      fix.push_back(k.nfix == all ? static_cast<ColIdx>(f) : pick(rng));
    // Draws may repeat, and std::unique drops only adjacent duplicates, hence the sort. A case may
    // thus fix fewer columns than its `nfix`.
    std::sort(fix.begin(), fix.end());
    fix.erase(std::unique(fix.begin(), fix.end()), fix.end());

    cft::Instance in_place = src;
    cft::FixingData<RowIdx> fixing;
    cft::make_identity(fixing, in_place);
    cft::fix_columns(fix, in_place, fixing, maps);

    cft::Instance const before = src;
    // `into` still holds the previous case's result and has to be reset for this source, whereas
    // `dst` is passed on as the last case left it.
    cft::make_identity(into, src);
    cft::fix_columns(fix, src, dst, into, maps);

    EXPECT_EQ(cols_of(dst), cols_of(in_place));
    // Equal starts, beyond equal contents, show that both overloads lay the columns out alike.
    EXPECT_EQ(dst.cols.begs, in_place.cols.begs);
    EXPECT_EQ(dst.rows, in_place.rows);
    EXPECT_EQ(dst.costs, in_place.costs);
    EXPECT_EQ(into.orig_col_idxs, fixing.orig_col_idxs);
    EXPECT_EQ(into.orig_row_idxs, fixing.orig_row_idxs);
    EXPECT_EQ(into.fixed_cols, fixing.fixed_cols);
    EXPECT_EQ(into.fixed_cost, fixing.fixed_cost);
    EXPECT_EQ(cols_of(src), cols_of(before));
    EXPECT_EQ(src.rows, before.rows);
  }
}

TEST(column_fixing, repeated_fixings_do_not_allocate) {
  std::mt19937 rng(11);
  auto const orig = cft::test::random_instance(rng, 40, 300, 0.05, 20);
  cft::FixingData<RowIdx> fixing;
  cft::ReductionMaps<RowIdx> maps;
  Sol const fix = {3, 17, 150};
  cft::Instance inst = orig;
  cft::make_identity(fixing, inst);
  // A first run on the same data lets `fixing` and `maps` grow to the size the counted run needs.
  cft::fix_columns(fix, inst, fixing, maps);

  inst = orig;  // outside the count: a fresh copy allocates
  cft::make_identity(fixing, inst);
  // The counted call repeats the first one exactly, same instance and same columns, so the storage
  // gained there must be enough.
  EXPECT_EQ(cft::test::allocations_during([&] { cft::fix_columns(fix, inst, fixing, maps); }), 0U);
}

}  // namespace
