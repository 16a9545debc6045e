// Reader dispatch: progress lines, unknown names, the initial-solution file, unit costs.

#include "cft/io/read_instance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_util.hpp"

using cft::test::expect_throw_message;
using cft::test::TempFile;

namespace {

// The instance 2 rows x 3 columns, costs 4, 2 and 1.5, in each format.
const char* const rail_text = "2 3\n4 1 1\n2 1 2\n1.5 2 1 2\n";
// SCP is written row by row: after the size line and the costs, each row gives a count and then
// its 1-based columns. Row 1 holds columns 1 and 3 and row 2 holds columns 2 and 3, which makes
// the third column cover both rows, as in the RAIL text.
const char* const scp_text = "2 3\n4 2 1.5\n2\n1 3\n2\n2 3\n";
// CVRP rows are 0-based, unlike those of RAIL and SCP. The second number of a column line may not
// be below the cost, so it simply repeats the cost here. The last line is the starting solution.
const char* const cvrp_text = "2 3\n4 4 0\n2 2 1\n1.5 1.5 0 1\n2 0 2\n";
const char* const mps_text =
    "ROWS\n N C\n G A\n G B\nCOLUMNS\n X C 4 A 1\n Y C 2 B 1\n Z C 1.5 A 1 B 1\nRHS\n";

// Tests that need a starting-solution file or unit costs set those fields on the returned value.
// Level 4 makes the parser print its progress lines and level 0 silences them, so tests that do
// not compare output pass 0.
cft::Environment environment(std::string const& parser, std::string const& inst_path,
                             std::uint64_t verbose = 4) {
  cft::Environment env;
  env.parser = parser;
  env.inst_path = inst_path;
  env.verbose = verbose;
  return env;
}

TEST(parse_inst_and_initsol, picks_the_reader_by_name_and_reports_progress) {
  struct Case {
    const char* parser;
    const char* text;
    std::vector<cft::ColIdx> init_idxs;
    float init_cost;
  };
  // Only the CVRP text carries a starting solution. Its columns keep their order and their repeat,
  // and each occurrence is paid for: 1.5 + 4 + 1.5 = 7.
  const Case cases[] = {{"RAIL", rail_text, {}, 0.0F},
                        {"SCP", scp_text, {}, 0.0F},
                        {"CVRP", cvrp_text, {2, 0, 2}, 7.0F},
                        {"MPS", mps_text, {}, 0.0F}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.parser);
    TempFile const file(c.text);
    testing::internal::CaptureStdout();
    cft::FileData const data = cft::parse_inst_and_initsol(environment(c.parser, file.path()));
    // Comparing the whole captured text fixes the order of the two lines and the blank line
    // between them, and fails on any extra output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CFT> Parsing " + std::string(c.parser) +
                                                          " instance from " + file.path() +
                                                          "\n\nCFT> Instance size: 2 x 3.\n");
    EXPECT_EQ(data.inst.costs, (std::vector<float>{4.0F, 2.0F, 1.5F}));
    EXPECT_EQ(data.inst.rows, (std::vector<std::vector<cft::ColIdx>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(data.init_sol.idxs, c.init_idxs);
    EXPECT_EQ(data.init_sol.cost, c.init_cost);

    testing::internal::CaptureStdout();
    cft::parse_inst_and_initsol(environment(c.parser, file.path(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(parse_inst_and_initsol, refuses_an_unknown_reader_before_opening_a_file) {
  // These come close to known names: wrong case, nothing at all, and a trailing blank. Names are
  // matched exactly, without trimming.
  for (const char* parser : {"rail", "", "SCP "}) {
    SCOPED_TRACE(parser);
    testing::internal::CaptureStdout();
    // The path does not exist, so a parser that opened the file first would fail with the message
    // "Cannot open file" instead.
    expect_throw_message<std::runtime_error>(
        [&] { cft::parse_inst_and_initsol(environment(parser, "/nonexistent/x")); },
        "Parser does not exists.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CFT> Parser " + std::string(parser) + " does not exists.\n\n");

    testing::internal::CaptureStdout();
    expect_throw_message<std::runtime_error>(
        [&] { cft::parse_inst_and_initsol(environment(parser, "/nonexistent/x", 0)); },
        "Parser does not exists.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(parse_inst_and_initsol, reports_a_reader_failure_after_its_progress_line) {
  testing::internal::CaptureStdout();
  expect_throw_message<std::invalid_argument>(
      [] { cft::parse_inst_and_initsol(environment("SCP", "/nonexistent/x.txt")); },
      "Cannot open file /nonexistent/x.txt");
  // The size line is absent because the exception leaves the parser before there is an instance to
  // measure.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CFT> Parsing SCP instance from /nonexistent/x.txt\n\n");
}

TEST(parse_inst_and_initsol, reads_the_initial_solution_and_unit_costs) {
  TempFile const rail(rail_text);
  TempFile const cvrp(cvrp_text);
  // Index 3 lies outside the three-column instances it is used with, and 0 comes twice. The cases
  // below expect both to come through untouched: the solution file is not checked against the
  // instance.
  TempFile const five("123.5 0 1 2 3 0\n9 9 9\n");
  TempFile const cost_only(" 8.25 \r\n1 2\n");
  struct Case {
    const char* what;
    const char* parser;
    std::string inst_path;
    std::string initsol_path;
    bool unit_costs;
    std::vector<cft::ColIdx> idxs;
    float cost;
  };
  // With unit costs the cost in the file is discarded and each listed index counts 1, repeats
  // included: the five indices of the first file give 5, and 2, 0, 2 from the CVRP text gives 3
  // instead of 7.
  const Case cases[] = {
      {"first line only, indices as written",
       "RAIL",
       rail.path(),
       five.path(),
       false,
       {0, 1, 2, 3, 0},
       123.5F},
      {"file replaces the CVRP solution",
       "CVRP",
       cvrp.path(),
       five.path(),
       false,
       {0, 1, 2, 3, 0},
       123.5F},
      {"only a cost", "RAIL", rail.path(), cost_only.path(), false, {}, 8.25F},
      {"unit costs count the columns",
       "RAIL",
       rail.path(),
       five.path(),
       true,
       {0, 1, 2, 3, 0},
       5.0F},
      {"unit costs without a solution", "RAIL", rail.path(), "", true, {}, 0.0F},
      {"unit costs on the CVRP solution", "CVRP", cvrp.path(), "", true, {2, 0, 2}, 3.0F},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Environment env = environment(c.parser, c.inst_path, 0);
    env.initsol_path = c.initsol_path;
    env.use_unit_costs = c.unit_costs;
    cft::FileData const data = cft::parse_inst_and_initsol(env);
    EXPECT_EQ(data.init_sol.idxs, c.idxs);
    EXPECT_EQ(data.init_sol.cost, c.cost);
    std::vector<float> const costs =
        c.unit_costs ? std::vector<float>{1, 1, 1} : std::vector<float>{4, 2, 1.5F};
    EXPECT_EQ(data.inst.costs, costs);
  }
}

TEST(parse_inst_and_initsol, fails_on_a_bad_initial_solution_file) {
  TempFile const rail(rail_text);
  TempFile const empty_line("\n1 2\n");
  TempFile const letters("1 x\n");
  // The number 3000000000 exceeds 2147483647, the largest 32-bit signed integer.
  TempFile const too_large("1 2 3000000000\n");
  struct Case {
    const char* what;
    std::string path;
    bool out_of_range;
    std::string message;
  };
  // The quoted text in the conversion messages starts right after the previous number, so it
  // includes the blank before the offending field.
  const Case cases[] = {
      {"missing", "/nonexistent/sol.txt", false, "Cannot open file /nonexistent/sol.txt"},
      {"empty first line", empty_line.path(), false, "Invalid argument parsing f"},
      {"index not a number", letters.path(), false, "Invalid argument parsing  x (as i)"},
      {"index beyond 32 bits", too_large.path(), true, "Out of range parsing  3000000000 (as i)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Environment env = environment("RAIL", rail.path(), 0);
    env.initsol_path = c.path;
    auto const parse = [&] { cft::parse_inst_and_initsol(env); };
    if (c.out_of_range)
      expect_throw_message<std::out_of_range>(parse, c.message);
    else
      expect_throw_message<std::invalid_argument>(parse, c.message);
  }
}

}  // namespace
