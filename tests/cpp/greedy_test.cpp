/*
 * Checks the greedy cover heuristic against hand-made cases and against a slow reference that
 * rescans the columns for each pick. Both follow one path: Lagrangian costs come from the costs
 * and the row multipliers, picks join the entry columns until the rows are covered or the size
 * limit is reached, and redundant columns are then removed and the rest priced. The tree that
 * finds the best window position is tested alone against a linear scan. Several tests reuse one
 * Greedy object, so state left from an earlier instance would show up as a mismatch.
 */
#include "cft/algorithms/greedy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/cover_util.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::Cols;
using cft::test::flt_max;
using cft::test::Sol;

constexpr ColIdx no_limit = cft::test::no_size_limit;

// Derives the Lagrangian costs afresh from inst and u, so the two cannot get out of step between
// cases. sol is both input and output: it enters with the entry columns and leaves with the
// result.
float run(cft::Greedy<RowIdx>& greedy, cft::Instance const& inst, std::vector<float> const& u,
          Sol& sol, ColIdx max_size, float cutoff) {
  return greedy(inst, u, cft::test::lagrangian_costs(inst, u), sol, max_size, cutoff);
}

TEST(greedy, hand_made_cases) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<float> costs;
    std::vector<float> u;
    // Entry columns stay in front of the picks unless a pick makes them redundant: entry {0}
    // followed by the pick {0, 1} ends as {1}.
    Sol entry;
    ColIdx max_size;
    float cutoff;
    // flt_max stands for a call that adds no column, because the size limit is already used up or
    // no row is left to cover.
    float expected_cost;
    Sol expected_sol;
  };
  // A positive Lagrangian cost is divided by the number of uncovered rows, any other is multiplied
  // by it, and the smallest score wins. Column {0, 1} at cost 3 scores 3 / 2 = 1.5 and loses to
  // the single-row columns at 1; at cost 1.75 it scores 0.875 and wins. With costs 1, 3, 1 and
  // multipliers 2, 2 the three Lagrangian costs are all -1, and the two-row column wins with -1 *
  // 2 = -2.
  const Case cases[] = {
      {"entry already at max_sol_size: nothing done",
       {{0}, {1}},
       {1, 1},
       {0, 0},
       {0},
       1,
       flt_max,
       flt_max,
       {0}},
      {"negative max_sol_size: nothing done", {{0}}, {1}, {0}, {}, -1, flt_max, flt_max, {}},
      {"entry columns cover every row",
       {{0}, {1}, {0, 1}},
       {1, 1, 1},
       {0, 0},
       {1, 0},
       no_limit,
       flt_max,
       flt_max,
       {1, 0}},
      {"no rows", {{}, {}}, {1, 1}, {}, {}, no_limit, flt_max, flt_max, {}},
      {"an empty column is never picked, even for free",
       {{}, {0}},
       {0, 5},
       {0},
       {},
       no_limit,
       flt_max,
       5,
       {1}},
      {"positive cost per uncovered row",
       {{0, 1}, {0}, {1}},
       {3, 1, 1},
       {0, 0},
       {},
       no_limit,
       flt_max,
       2,
       {1, 2}},
      {"positive cost per uncovered row, wide column cheaper",
       {{0, 1}, {0}, {1}},
       {1.75F, 1, 1},
       {0, 0},
       {},
       no_limit,
       flt_max,
       1.75F,
       {0}},
      {"negative Lagrangian cost is better over more rows",
       {{0}, {0, 1}, {1}},
       {1, 3, 1},
       {2, 2},
       {},
       no_limit,
       flt_max,
       3,
       {1}},
      {"a Lagrangian cost of 0 beats any positive one",
       {{0}, {0}},
       {2, 3},
       {2},
       {},
       no_limit,
       flt_max,
       2,
       {0}},
      {"equal scores: the lower window position is picked",
       {{0, 1}, {0, 1}},
       {2, 2},
       {0, 0},
       {},
       no_limit,
       flt_max,
       2,
       {0}},
      {"an entry column covered by a pick is taken out",
       {{0}, {0, 1}},
       {1, 1},
       {0, 0},
       {0},
       no_limit,
       flt_max,
       1,
       {1}},
      {"max_sol_size reached: the partial solution is cleaned and priced",
       {{0}, {1}, {2}},
       {1, 2, 3},
       {0, 0, 0},
       {},
       2,
       flt_max,
       3,
       {0, 1}},
      {"cutoff not beaten: a value at or above it, picks kept",
       {{0}, {1}},
       {1, 2},
       {0, 0},
       {},
       no_limit,
       2,
       3,
       {0, 1}},
  };
  cft::Greedy<RowIdx> greedy;  // reused, as the search reuses it
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const inst = cft::test::make_instance(c.cols, c.costs);
    Sol sol = c.entry;
    EXPECT_EQ(run(greedy, inst, c.u, sol, c.max_size, c.cutoff), c.expected_cost);
    EXPECT_EQ(sol, c.expected_sol);
  }
}

TEST(greedy, stops_when_a_row_has_no_column) {
  // Row lists built directly: row 1 is covered by no column, which prepare() refuses.
  cft::Instance inst;
  inst.add({0}, 1.0F);
  inst.add({0, 2}, 1.0F);
  cft::fill_rows_from_cols(inst.cols, RowIdx{3}, inst.rows);
  cft::Greedy<RowIdx> greedy;
  Sol sol;
  // Column 1 scores 1 / 2 against 1 for column 0 and is picked. Row 1 is still open but no column
  // can cover it, so the call returns flt_max and leaves the pick in sol.
  EXPECT_EQ(run(greedy, inst, {0, 0, 0}, sol, no_limit, flt_max), flt_max);
  EXPECT_EQ(sol, (Sol{1}));

  // Rows and no columns at all.
  cft::Instance no_cols;
  no_cols.rows.resize(2);
  sol.clear();
  EXPECT_EQ(run(greedy, no_cols, {0, 0}, sol, no_limit, flt_max), flt_max);
  EXPECT_TRUE(sol.empty());
}

// The plain method the window only speeds up: every pick rescans all columns for the
// smallest score, with the running Lagrangian costs updated in the same order, and the
// row counts recomputed from scratch (distinct uncovered rows).
struct Reference {
  cft::Instance const& inst;
  std::vector<float> const& u;
  std::vector<float> gamma;
  std::vector<char> covered;

  // A covered row no longer earns its multiplier, so u[i] goes back onto the columns that contain
  // it. Call this once per row, since a second call would add u[i] again.
  void cover(RowIdx i) {
    covered[static_cast<std::size_t>(i)] = 1;
    for (ColIdx j : inst.rows[static_cast<std::size_t>(i)])
      gamma[static_cast<std::size_t>(j)] += u[static_cast<std::size_t>(i)];
  }

  // Lower is better. With two uncovered rows, a running cost of 3 gives 1.5 and one of -1 gives
  // -2, so covering more rows helps in both cases. A column that covers nothing new gets flt_max
  // and loses to useful ones.
  [[nodiscard]] float score(std::size_t j) const {
    auto col = inst.cols[j];
    std::vector<RowIdx> rows(col.begin(), col.end());
    // std::unique drops adjacent duplicates alone, so the rows have to be sorted first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int mu = 0;
    for (RowIdx r : rows) mu += covered[static_cast<std::size_t>(r)] ? 0 : 1;
    if (mu == 0) return flt_max;
    return gamma[j] > 0 ? gamma[j] / static_cast<float>(mu) : gamma[j] * static_cast<float>(mu);
  }

  // Returns false when the entry columns already cover every row.
  bool run(Sol& sol, ColIdx max_size) {
    gamma = cft::test::lagrangian_costs(inst, u);
    covered.assign(inst.rows.size(), 0);
    auto const entry = cft::test::cover_counts(inst, sol);
    for (std::size_t i = 0; i < entry.size(); ++i)
      if (entry[i] > 0) cover(static_cast<RowIdx>(i));
    if (std::find(covered.begin(), covered.end(), 0) == covered.end()) return false;
    while (std::find(covered.begin(), covered.end(), 0) != covered.end() &&
           sol.size() < static_cast<std::size_t>(max_size)) {
      // The strict comparison below keeps the lowest column index among equal scores.
      std::size_t best = 0;
      for (std::size_t j = 1; j < inst.cols.size(); ++j)
        if (score(j) < score(best)) best = j;
      sol.push_back(static_cast<ColIdx>(best));
      std::vector<char> seen(inst.rows.size(), 0);
      for (RowIdx i : inst.cols[best]) {
        // Rows that are already covered or repeated in the column are skipped, because cover() may
        // run once per row.
        if (seen[static_cast<std::size_t>(i)] || covered[static_cast<std::size_t>(i)]) continue;
        seen[static_cast<std::size_t>(i)] = 1;
        cover(i);
      }
    }
    return true;
  }
};

TEST(greedy, matches_the_plain_method_on_random_instances) {
  // Float costs and multipliers make equal scores (where the window's tie rule would
  // differ from the plain scan) practically impossible.
  cft::Greedy<RowIdx> greedy;
  for (unsigned trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(trial);
    // Sizes run from 5 to 44 rows, with 3 * nrows + 10 columns.
    int const nrows = 5 + static_cast<int>(trial % 40);
    auto inst = cft::test::random_instance(rng, nrows, 3 * nrows + 10, 0.15, 20);
    std::uniform_real_distribution<float> frac(0.0F, 1.0F);
    for (float& c : inst.costs) c += frac(rng);
    std::vector<float> u(inst.rows.size());
    // With zero multipliers, in every fourth trial, the scores are plain cost per row; otherwise
    // multipliers of up to 3 push some Lagrangian costs below zero.
    for (float& x : u) x = trial % 4 == 0 ? 0.0F : 3.0F * frac(rng);

    Sol entry;
    // Every fifth trial starts with about a tenth of the columns already chosen; the others start
    // empty.
    std::bernoulli_distribution take(trial % 5 == 0 ? 0.1 : 0.0);
    for (ColIdx j = 0; j < static_cast<ColIdx>(inst.cols.size()); ++j)
      if (take(rng)) entry.push_back(j);
    // The limit leaves room for 2 to 4 picks beyond the entry, so it often cuts the search off
    // before the rows are covered.
    ColIdx const max_size =
        trial % 7 == 0 ? static_cast<ColIdx>(entry.size()) + 2 + static_cast<ColIdx>(trial % 3)
                       : no_limit;
    float const cutoff = trial % 6 == 0 ? 30.0F : flt_max;

    Sol expected = entry;
    Reference ref{inst, u, {}, {}};
    // Keeps flt_max if the entry already covers the rows, which is also what Greedy returns then.
    float expected_cost = flt_max;
    if (ref.run(expected, max_size)) {
      // The reference stops at the picks, so the clean-up is done here with the library's own
      // function. Its cover counts must be taken from the picks before any column is removed.
      cft::RedundancyData<RowIdx> red;
      red.total_cover = cft::test::cover_counts(inst, expected);
      expected_cost = cft::remove_redundancies(inst, red, expected, cutoff);
    }

    Sol sol = entry;
    float const cost = run(greedy, inst, u, sol, max_size, cutoff);
    EXPECT_EQ(sol, expected);
    // Exact equality is meant: both sides add the same floats in the same order.
    EXPECT_EQ(cost, expected_cost);
    // A size limit or a missed cutoff may leave rows open, so a full cover is demanded just for
    // the remaining trials.
    if (max_size == no_limit && cost < cutoff) {
      EXPECT_TRUE(cft::test::covers_all_rows(inst, sol));
    }
  }
}

TEST(greedy, matches_the_plain_method_on_windows_of_a_thousand_rows_and_more) {
  // The covering loop keeps the best of such windows in a tree instead of scanning them.
  cft::Greedy<RowIdx> greedy;
  struct Case {
    int nrows;
    int ncols;
    float mult_scale;
  };
  Case const cases[] = {{1100, 2600, 0.0F}, {1500, 3200, 3.0F}, {2100, 4500, 1.0F}};
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::mt19937 rng(static_cast<unsigned>(500 + c));
    auto inst = cft::test::random_instance(rng, cases[c].nrows, cases[c].ncols, 0.003, 20);
    std::uniform_real_distribution<float> frac(0.0F, 1.0F);
    for (float& cost : inst.costs) cost += frac(rng);
    std::vector<float> u(inst.rows.size());
    for (float& x : u) x = cases[c].mult_scale * frac(rng);

    Sol expected;
    Reference ref{inst, u, {}, {}};
    ASSERT_TRUE(ref.run(expected, no_limit));
    cft::RedundancyData<RowIdx> red;
    red.total_cover = cft::test::cover_counts(inst, expected);
    float const expected_cost = cft::remove_redundancies(inst, red, expected, flt_max);

    Sol sol;
    EXPECT_EQ(run(greedy, inst, u, sol, no_limit, flt_max), expected_cost);
    EXPECT_EQ(sol, expected);
  }
}

TEST(greedy, window_tree_gives_the_scans_position) {
  // The scan's rule: the smallest score, among equal ones the lowest position. Few distinct
  // scores make ties the rule; each step changes one score or shrinks the window by one.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> score(0, 3);
  for (std::size_t w0 : {1U, 2U, 3U, 7U, 64U, 1000U}) {
    SCOPED_TRACE("window " + std::to_string(w0));
    // Five scores lie beyond the window. One of them can be the smallest overall, and the tree
    // must not return it.
    cft::WindowMin::Scores scores(w0 + 5);
    for (std::size_t p = 0; p < scores.size(); ++p)
      scores[p] = {static_cast<float>(score(rng)), static_cast<ColIdx>(p)};
    cft::WindowMin tree;
    tree.build(scores, w0);
    std::size_t w = w0;
    while (w > 0) {
      std::size_t scan = 0;
      for (std::size_t p = 1; p < w; ++p)
        if (scores[p].first < scores[scan].first) scan = p;
      ASSERT_EQ(tree.best(), scan) << "window of " << w;
      std::uniform_int_distribution<std::size_t> pos(0, w - 1);
      std::size_t const p = pos(rng);
      if (score(rng) == 0) {  // out of the window: the last one takes its place
        --w;
        // The removed score moves to position w, just outside the smaller window. The tree first
        // drops that position and then rereads p, which now holds the former last score. If p was
        // the last position itself, there is nothing left to reread.
        std::swap(scores[p], scores[w]);
        tree.drop_last(scores, w);
        if (p < w) tree.update(scores, p);
      } else {
        scores[p].first = static_cast<float>(score(rng));
        tree.update(scores, p);
      }
    }
  }
}

TEST(greedy, covers_instances_whose_costs_reach_the_largest_float) {
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(2000 + trial);
    auto inst = cft::test::random_instance(rng, 10, 20, 0.25, 5);
    // Even trials set the costs to flt_max throughout, odd ones about half of them.
    std::bernoulli_distribution huge(trial % 2 == 0 ? 1.0 : 0.5);
    for (float& c : inst.costs)
      if (huge(rng)) c = flt_max;
    // Each multiplier becomes the smallest share cost / column size among the columns covering the
    // row; flt_max is the starting value of that minimum.
    std::vector<float> u(inst.rows.size(), flt_max);
    for (std::size_t r = 0; r < u.size(); ++r)
      for (ColIdx j : inst.rows[r]) {
        auto const col = static_cast<std::size_t>(j);
        u[r] = std::min(u[r], inst.costs[col] / static_cast<float>(inst.cols[col].size()));
      }
    cft::Greedy<RowIdx> greedy;
    Sol sol;
    // The plain costs are passed as Lagrangian costs, so covering a row adds its multiplier to
    // values that may already be flt_max and can overflow. The returned sum may overflow too and
    // is left unchecked; what counts is the cover.
    greedy(inst, u, inst.costs, sol, no_limit, flt_max);
    EXPECT_TRUE(cft::test::covers_all_rows(inst, sol));
  }
}

TEST(greedy, repeated_calls_do_not_allocate) {
  std::mt19937 rng(3);
  auto const inst = cft::test::random_instance(rng, 60, 400, 0.05, 20);
  std::vector<float> u(inst.rows.size(), 0.5F);
  auto const g = cft::test::lagrangian_costs(inst, u);
  cft::Greedy<RowIdx> greedy;
  Sol sol;
  // Reserving room for all columns keeps the growth of sol out of the allocation count.
  sol.reserve(inst.cols.size());
  // This first call lets the object's own buffers grow to the size the instance needs.
  greedy(inst, u, g, sol, no_limit, flt_max);
  std::size_t const warm_size = sol.size();
  sol.clear();
  EXPECT_EQ(cft::test::allocations_during([&] { greedy(inst, u, g, sol, no_limit, flt_max); }), 0U);
  // The same size shows that the counted call did the full work and did not return early.
  EXPECT_EQ(sol.size(), warm_size);
}

}  // namespace
