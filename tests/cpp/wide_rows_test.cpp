// The build with 32-bit row indices: its readers take files beyond 32767 rows, and its
// search solves a 100,000-row instance. Built against cft_core_wide only.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/io/read_instance.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::cost_of;
using cft::test::covers_all_rows;
using cft::test::TempFile;

static_assert(sizeof(RowIdx) == 4, "wide_rows_test must be built against cft_core_wide");

constexpr int wide_rows = 40000;

// 40000 rows and two columns: X covers every row at cost 3, Y covers rows 32767 and 39999
// (1-based 32768 and 40000) at cost 1.
std::string rail_text() {
  std::string text = std::to_string(wide_rows) + " 2\n3 " + std::to_string(wide_rows);
  for (int r = 1; r <= wide_rows; ++r) text += " " + std::to_string(r);
  return text + "\n1 2 32768 40000\n";
}

std::string scp_text() {
  std::string text = std::to_string(wide_rows) + " 2\n3 1\n";
  for (int r = 1; r <= wide_rows; ++r) text += r == 32768 || r == wide_rows ? "2\n1 2\n" : "1\n1\n";
  return text;
}

std::string mps_text() {
  std::string text = "NAME WIDE\nROWS\n N COST\n";
  for (int r = 0; r < wide_rows; ++r) text += " G R" + std::to_string(r) + "\n";
  text += "COLUMNS\n X COST 3\n";
  for (int r = 0; r < wide_rows; ++r) text += " X R" + std::to_string(r) + " 1\n";
  return text + " Y COST 1 R32767 1\n Y R39999 1\nRHS\nENDATA\n";
}

TEST(wide_rows, readers_take_files_beyond_16_bit_rows) {
  struct Case {
    char const* parser;
    std::string text;
  };
  std::vector<RowIdx> all_rows(wide_rows);
  for (int r = 0; r < wide_rows; ++r) all_rows[static_cast<std::size_t>(r)] = r;
  for (Case const& c :
       {Case{"RAIL", rail_text()}, Case{"SCP", scp_text()}, Case{"MPS", mps_text()}}) {
    SCOPED_TRACE(c.parser);
    TempFile const file(c.text);
    cft::Environment env;
    env.verbose = 0;
    env.parser = c.parser;
    env.inst_path = file.path();
    cft::Instance const inst = cft::parse_inst_and_initsol(env).inst;
    ASSERT_EQ(inst.cols.size(), 2U);
    EXPECT_EQ(std::vector<RowIdx>(inst.cols[0].begin(), inst.cols[0].end()), all_rows);
    EXPECT_EQ(std::vector<RowIdx>(inst.cols[1].begin(), inst.cols[1].end()),
              (std::vector<RowIdx>{32767, 39999}));
    EXPECT_EQ(inst.costs, (std::vector<float>{3.0F, 1.0F}));
    ASSERT_EQ(inst.rows.size(), static_cast<std::size_t>(wide_rows));
    EXPECT_EQ(inst.rows[32767], (std::vector<ColIdx>{0, 1}));
    EXPECT_EQ(inst.rows[32766], (std::vector<ColIdx>{0}));

    // Only X covers every row.
    cft::Environment search;
    search.verbose = 0;
    cft::CftResult const res = cft::run(search, inst, cft::Solution{});
    EXPECT_EQ(res.sol.idxs, (std::vector<ColIdx>{0}));
    EXPECT_EQ(res.sol.cost, 3.0F);
  }
}

TEST(wide_rows, solves_a_100000_row_instance) {
  // Each row in three random columns of 10,000, costs 1..100: a cover needs thousands
  // of columns. A one-second limit keeps the test short.
  constexpr int nrows = 100000;
  constexpr int ncols = 10000;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick_col(0, ncols - 1);
  std::uniform_int_distribution<int> cost(1, 100);
  std::vector<std::vector<RowIdx>> cols(ncols);
  for (RowIdx r = 0; r < nrows; ++r)
    for (int k = 0; k < 3; ++k) {
      auto& col = cols[static_cast<std::size_t>(pick_col(rng))];
      if (col.empty() || col.back() != r) col.push_back(r);
    }
  cft::Instance inst;
  for (auto const& col : cols) inst.add(col, static_cast<float>(cost(rng)));
  inst.prepare();
  ASSERT_EQ(inst.rows.size(), static_cast<std::size_t>(nrows));

  cft::Environment env;
  env.verbose = 0;
  env.heur_iters = 5;
  env.time_limit = 1.0;
  cft::CftResult const res = cft::run(env, inst, cft::Solution{});
  ASSERT_FALSE(res.sol.idxs.empty());
  EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
  EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  EXPECT_GT(res.dual.lb, 0.0F);
  EXPECT_LE(res.dual.lb, res.sol.cost);
  EXPECT_EQ(res.dual.mults.size(), static_cast<std::size_t>(nrows));
}

}  // namespace
