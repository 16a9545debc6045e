/*
 * Tests the core building blocks from the bottom up: the matrix that stores its lists back to back
 * in one index array, the instance that turns added columns into row lists, the run settings with
 * their clock, and the pool that runs numbered parts on threads. Columns enter through push_back
 * or add, and a later step transposes them into rows or throws if the data is inconsistent.
 * Several failure tests look at the state as well as the exception, since a refused call must
 * leave the object as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cft/core/environment.hpp"
#include "cft/core/fork_join.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/sparse_bin_mat.hpp"
#include "support/alloc_counter.hpp"
#include "support/test_util.hpp"

using cft::test::expect_throw_message;

namespace {

using Rows = std::vector<std::vector<cft::ColIdx>>;

TEST(sparse_bin_mat, push_back_clear_and_views) {
  cft::SparseBinMat<cft::RowIdx> mat;
  EXPECT_EQ(mat.size(), 0U);
  EXPECT_EQ(mat.begs, (std::vector<std::size_t>{0}));
  mat.push_back(std::vector<cft::RowIdx>{3, 1});
  mat.push_back(std::vector<cft::RowIdx>{});
  EXPECT_EQ(mat.idxs, (std::vector<cft::RowIdx>{3, 1}));
  // List i spans idxs from begs[i] up to begs[i + 1], so begs holds one entry more than there are
  // lists: {3, 1} takes positions 0 to 2 and the empty list takes 2 to 2.
  EXPECT_EQ(mat.begs, (std::vector<std::size_t>{0, 2, 2}));
  EXPECT_EQ(mat.size(), 2U);
  EXPECT_EQ(mat[0].size(), 2U);
  EXPECT_EQ(mat[0][1], 1);
  EXPECT_TRUE(mat[1].empty());
  mat.clear();
  EXPECT_TRUE(mat.idxs.empty());
  // The leading 0 must survive clear(), because check_shape() refuses an empty begs.
  EXPECT_EQ(mat.begs, (std::vector<std::size_t>{0}));
}

TEST(sparse_bin_mat, fill_rows_from_cols_transposes) {
  struct Case {
    const char* what;
    std::vector<std::vector<cft::RowIdx>> cols;
    cft::RowIdx nrows;
    Rows stale;
    Rows expected;
  };
  // Rows list their columns in ascending order whatever the order inside a column, so {0, 2} and
  // {2, 0} count alike. A row that a column names twice gets that column twice: {0, 0} and {0}
  // give {0, 0, 1}. The row count decides the output's length, so four stale lists shrink to two.
  const Case cases[] = {
      {"basic", {{0, 2}, {1}, {2, 0}}, 3, {}, {{0, 2}, {1}, {0, 2}}},
      {"stale and longer output", {{1}, {0}}, 2, {{7, 7}, {8}, {9}, {10}}, {{1}, {0}}},
      {"repeated row", {{0, 0}, {0}}, 1, {}, {{0, 0, 1}}},
      {"no rows", {}, 0, {{1}}, {}},
      {"uncovered row stays empty", {{0}}, 2, {}, {{0}, {}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::SparseBinMat<cft::RowIdx> mat;
    for (auto const& col : c.cols) mat.push_back(col);
    Rows rows = c.stale;
    cft::fill_rows_from_cols(mat, c.nrows, rows);
    EXPECT_EQ(rows, c.expected);
  }
}

TEST(sparse_bin_mat, negative_row_count_leaves_rows_alone) {
  cft::SparseBinMat<cft::RowIdx> mat;
  Rows rows = {{4}};
  EXPECT_THROW(cft::fill_rows_from_cols(mat, cft::RowIdx{-1}, rows), std::length_error);
  EXPECT_EQ(rows, (Rows{{4}}));
}

TEST(sparse_bin_mat, shape_checks_refuse_inconsistent_fields) {
  struct Case {
    const char* what;
    std::vector<cft::RowIdx> idxs;
    std::vector<std::size_t> begs;
    const char* message;
  };
  // In the decreasing case the last entry of begs, 2, equals the length of idxs, so the drop from
  // 2 to 1 is the sole reason to refuse it.
  const Case cases[] = {
      {"empty begs", {}, {}, "Invalid matrix: begs is empty, it must hold at least the entry 0."},
      {"first not zero", {1}, {1, 1}, "Invalid matrix: begs[0] is 1 but must be 0."},
      {"decreasing",
       {1, 2},
       {0, 2, 1, 2},
       "Invalid matrix: begs decreases at position 2 (1 after 2)."},
      {"last not length",
       {1, 2},
       {0, 1},
       "Invalid matrix: the last entry of begs is 1 but idxs holds 2 elements."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::SparseBinMat<cft::RowIdx> mat;
    // The fields are set directly, as building the matrix with push_back would keep begs and idxs
    // in step.
    mat.idxs = c.idxs;
    mat.begs = c.begs;
    expect_throw_message<std::runtime_error>([&] { cft::check_shape(mat); }, c.message);
  }
  cft::SparseBinMat<cft::RowIdx> mat;
  mat.idxs = {1};
  mat.begs = {0, 5};
  expect_throw_message<std::runtime_error>(
      [&] { cft::check_list(mat, 0); },
      "Invalid matrix: list 0 spans positions 0 to 5 but idxs holds 1 elements.");
  // Index 1 equals the number of lists and is the first one out of range; its exception type tells
  // a bad index from a broken matrix.
  expect_throw_message<std::out_of_range>([&] { cft::check_list(mat, 1); },
                                          "List index 1 out of range for 1 lists.");
}

TEST(instance, add_and_prepare) {
  cft::Instance inst;
  EXPECT_EQ(inst.add({0, 1}, 2.0F), 0U);
  EXPECT_EQ(inst.add({1}, 1.0F), 1U);
  EXPECT_EQ(inst.add({}, 1.0F), 2U);
  inst.prepare();
  // The row count follows from the largest item index, here 1, which gives two rows. The empty
  // column 2 appears in neither, yet keeps its index and its cost.
  EXPECT_EQ(inst.rows, (Rows{{0}, {0, 1}}));
  EXPECT_EQ(inst.costs, (std::vector<float>{2.0F, 1.0F, 1.0F}));

  cft::Instance empty;
  empty.prepare();
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.cols.size(), 0U);
}

TEST(instance, failures_leave_the_instance_unchanged) {
  struct Case {
    const char* what;
    std::vector<std::vector<cft::RowIdx>> cols;
    const char* message;
  };
  // Index 5 implies six items, which a single entry cannot cover, hence "6 but size is 1". The
  // uncovered row passes that test, with three items and three entries, and fails later because
  // item 1 has no column.
  const Case cases[] = {
      {"uncovered row", {{0, 2}, {2}}, "Item 1 not contained in any set."},
      {"index beyond entries",
       {{5}},
       "Item index out of bounds. Maximum index is 6 but size is 1. Please make sure that the n "
       "items are indexed from 0 to n-1."},
      {"negative index",
       {{0, -3}},
       "Item index -3 is negative. Please make sure that the n items are indexed from 0 to n-1."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Instance inst;
    for (auto const& col : c.cols) inst.add(col, 1.0F);
    // No column here could produce the list {42}, so finding it afterwards shows that prepare()
    // did not touch the rows.
    inst.rows = {{42}};
    expect_throw_message<std::runtime_error>([&] { inst.prepare(); }, c.message);
    EXPECT_EQ(inst.rows, (Rows{{42}}));
  }

  cft::Instance inst;
  inst.add({0}, 0.0F);
  // Negative zero is accepted, as it compares equal to zero.
  inst.add({0}, -0.0F);
  float const bad[] = {-1.0F, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};
  for (float cost : bad) {
    EXPECT_THROW(inst.add({0}, cost), std::runtime_error);
    // costs[j] belongs to column j, so a refused add must grow neither list; growing one alone
    // would shift the costs of later columns.
    EXPECT_EQ(inst.costs.size(), 2U);
    EXPECT_EQ(inst.cols.size(), 2U);
  }
  expect_throw_message<std::runtime_error>([&] { inst.add({0}, -1.0F); },
                                           "Costs must be non-negative.");

  cft::Instance bad_shape;
  bad_shape.cols.begs = {0, 3};
  EXPECT_THROW(bad_shape.prepare(), std::runtime_error);
}

TEST(instance, row_index_32767_fails_with_length_error) {
  cft::Instance inst;
  // Index 32767 means 32768 rows, one more than the 16-bit RowIdx can hold as a count.
  std::vector<cft::RowIdx> all(32768);
  for (int r = 0; r < 32768; ++r) all[static_cast<std::size_t>(r)] = static_cast<cft::RowIdx>(r);
  inst.add(all, 1.0F);
  EXPECT_THROW(inst.prepare(), std::length_error);
  EXPECT_TRUE(inst.rows.empty());
}

TEST(environment, defaults_clock_and_generator) {
  cft::Environment env;
  EXPECT_EQ(env.parser, "RAIL");
  // Comparing bit patterns catches a default that is off by one last place, which a comparison
  // with a tolerance would let through.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(env.epsilon), 0x3f7fbe77U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(env.alpha), 0x3f8ccccdU);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(env.rel_subgrad_exit), 0x3a83126fU);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(env.min_fixing), 0x3e99999aU);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(env.time_limit), 0x7ff0000000000000U);
  EXPECT_EQ(env.rnd,
            (std::array<std::uint32_t, 4>{0x7b1dcdafU, 0xa1b965f4U, 0x8009454fU, 0x724c81ecU}));
  EXPECT_FALSE(env.time_limit_exceeded());

  // Whole microseconds: elapsed() is some whole number of microseconds divided by 1e6 (its
  // product with 1e6 may miss that number by an ulp, so the division is what is checked).
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double const t = env.elapsed();
  // There is a lower bound alone: sleep_for waits at least the given time but may wait much longer
  // on a busy machine.
  EXPECT_GE(t, 0.002);
  EXPECT_EQ(std::round(t * 1e6) / 1e6, t);
  env.time_limit = 0.0;
  EXPECT_TRUE(env.time_limit_exceeded());

  cft::Environment const& view = env;
  view.rnd[0] = 1U;  // writable through a read-only view
  EXPECT_EQ(env.rnd[0], 1U);
}

TEST(fork_join, runs_every_part_once_per_call_on_threads_kept_across_calls) {
  // A pool of 0 threads still has one part, which runs on the caller.
  for (std::size_t threads : {0U, 1U, 2U, 3U}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    cft::ForkJoin pool(threads);
    std::size_t const parts = std::max<std::size_t>(1, threads);
    ASSERT_EQ(pool.size(), parts);
    std::vector<std::thread::id> first(parts);
    std::vector<std::thread::id> ids(parts);
    std::vector<int> runs(parts, 0);
    // Parts write to their own slots, so body needs no lock. The slots are read after run() has
    // returned, when the parts have ended.
    auto const body = [&](std::size_t k) {
      ids[k] = std::this_thread::get_id();
      ++runs[k];
    };
    pool.run(body);
    first = ids;
    EXPECT_EQ(first[0], std::this_thread::get_id());
    for (std::size_t k = 1; k < parts; ++k)
      for (std::size_t l = 0; l < k; ++l) EXPECT_NE(first[k], first[l]);
    // Later calls start no thread and allocate nothing: each part runs where it ran.
    EXPECT_EQ(cft::test::allocations_during([&] {
                for (int call = 0; call < 50; ++call) pool.run(body);
              }),
              0U);
    EXPECT_EQ(ids, first);
    // One first call plus the 50 in the loop make 51 runs per part.
    EXPECT_EQ(runs, std::vector<int>(parts, 51));
  }
}

TEST(fork_join, rethrows_the_lowest_failing_part_after_all_end_and_stays_usable) {
  cft::ForkJoin pool(3);
  std::vector<int> ended(3, 0);
  try {
    pool.run([&](std::size_t k) {
      ended[k] = 1;
      // Parts 1 and 2 both throw, in an order that varies between runs, yet the caller must get
      // part 1. The flag is set before the throw so that it records failing parts too.
      if (k > 0) throw std::runtime_error("part " + std::to_string(k));
    });
    ADD_FAILURE() << "no exception";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "part 1");
  }
  EXPECT_EQ(ended, (std::vector<int>{1, 1, 1}));
  std::vector<int> again(3, 0);
  // An exception kept from the previous call would surface here if the pool did not drop it.
  pool.run([&](std::size_t k) { again[k] = 1; });
  EXPECT_EQ(again, (std::vector<int>{1, 1, 1}));
}

}  // namespace
