// The four format readers: tables of small files for every path and message, one
// instance in every format, damaged files, and the shared benchmark files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cft/io/cvrp_reader.hpp"
#include "cft/io/mps_reader.hpp"
#include "cft/io/rail_reader.hpp"
#include "cft/io/scp_reader.hpp"
#include "cft/io/text_reader.hpp"
#include "support/test_util.hpp"

using cft::test::expect_throw_message;
using cft::test::TempFile;

namespace {

using cft::test::Cols;
using Rows = std::vector<std::vector<cft::ColIdx>>;
using Reader = std::function<cft::Instance(std::string const&)>;

// A reader's expected result: the column lists, the costs and the row count.
struct Expected {
  Cols cols;
  std::vector<float> costs;
  // The row count is kept apart because the columns cannot tell it: a row that no column covers
  // would go unnoticed, and a file with no columns can still declare 2 rows.
  int nrows;
};

// The row lists as the transpose of `cols`, written apart from the library.
Rows transpose(Cols const& cols, int nrows) {
  // Columns are visited in ascending order, so each row list comes out ascending without a sort.
  // Repeats are kept: the column {0, 0} puts its index twice into row 0. For the `small` instance
  // below the result is {0, 2}, {1, 2}, {0, 2, 3}.
  Rows rows(static_cast<std::size_t>(nrows));
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (cft::RowIdx r : cols[j]) rows[static_cast<std::size_t>(r)].push_back(static_cast<int>(j));
  return rows;
}

Cols columns_of(cft::Instance const& inst) {
  Cols cols;
  for (std::size_t j = 0; j < inst.cols.size(); ++j)
    cols.emplace_back(inst.cols[j].begin(), inst.cols[j].end());
  return cols;
}

void expect_instance(cft::Instance const& inst, Expected const& want) {
  EXPECT_EQ(columns_of(inst), want.cols);
  // The offsets hold one entry more than there are columns, since each column needs a start and an
  // end. An instance without columns must therefore still have one offset, which comparing the
  // column lists alone would not show.
  EXPECT_EQ(inst.cols.begs.size(), want.cols.size() + 1);
  EXPECT_EQ(inst.costs, want.costs);
  EXPECT_EQ(inst.rows, transpose(want.cols, want.nrows));
}

// Expects `read` on a file holding `text` to fail with exactly type E and `message`.
template <typename E>
void expect_file_error(Reader const& read, std::string const& text, std::string const& message) {
  // The file has to outlive the call, so it is a named local and not a temporary inside the
  // lambda.
  TempFile const file(text);
  expect_throw_message<E>([&] { read(file.path()); }, message);
}

// One row of an error table. The exception type is a template argument of the checking helpers and
// cannot be stored, so `kind` stands for it and expect_errors turns it back into a type.
struct ErrorCase {
  const char* what;
  std::string text;
  enum { invalid, range, length } kind;
  std::string message;  // unused for length errors: the container library words those
};

void expect_errors(Reader const& read, std::vector<ErrorCase> const& cases) {
  for (ErrorCase const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == ErrorCase::invalid)
      expect_file_error<std::invalid_argument>(read, c.text, c.message);
    if (c.kind == ErrorCase::range) expect_file_error<std::out_of_range>(read, c.text, c.message);
    if (c.kind == ErrorCase::length) {
      // Only the type is checked here. The text of a length error comes from the standard library
      // and differs between implementations.
      TempFile const file(c.text);
      EXPECT_THROW(read(file.path()), std::length_error);
    }
  }
}

struct ValidCase {
  const char* what;
  std::string text;
  Expected want;
};

void expect_reads(Reader const& read, std::vector<ValidCase> const& cases) {
  for (ValidCase const& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile const file(c.text);
    expect_instance(read(file.path()), c.want);
  }
}

// Drops the starting solution so that the CVRP reader has the same signature as the other three
// and can sit in the same tables.
cft::Instance read_cvrp_instance(std::string const& path) {
  return cft::parse_cvrp_inst(path).first;
}

constexpr const char* missing_path = "/nonexistent/instance.txt";

// One instance, 3 rows and 4 columns, written in each format.
Expected const small = {{{0, 2}, {1}, {0, 1, 2}, {2}}, {3.0F, 1.5F, 4.0F, 2.0F}, 3};
// Row by row, with 1-based columns: row 1 lists columns 1 and 3, row 2 lists 2 and 3, row 3 lists
// 1, 3 and 4.
const char* const small_scp = "3 4\n3 1.5 4 2\n2\n1 3\n2\n2 3\n3\n1 3 4\n";
// One line per column: the cost, the number of rows, then the 1-based rows. The first column costs
// 3 and covers the 2 rows 1 and 3, which are stored as 0 and 2.
const char* const small_rail = "3 4\n3 2 1 3\n1.5 1 2\n4 3 1 2 3\n2 1 3\n";
// The same columns with 0-based rows, and the cost repeated where RAIL has its count. The blank
// last line is an empty starting solution.
const char* const small_cvrp = "3 4\n3 3 0 2\n1.5 1.5 1\n4 4 0 1 2\n2 2 2\n\n";
// Columns C0 and C2 are spread over two lines, and C3 names its row before its cost, so the reader
// must gather a column across lines and accept the pairs in either order.
const char* const small_mps =
    "NAME SMALL\nROWS\n N OBJ\n G R0\n G R1\n G R2\nCOLUMNS\n C0 OBJ 3 R0 1\n C0 R2 1\n"
    " C1 OBJ 1.5 R1 1\n C2 OBJ 4 R0 1\n C2 R1 1 R2 1\n C3 R2 1 OBJ 2\nRHS\n RHS R0 1\nENDATA\n";

TEST(readers, one_instance_reads_the_same_in_every_format) {
  struct Case {
    const char* what;
    const char* text;
    Reader read;
  };
  const Case cases[] = {{"SCP", small_scp, cft::parse_scp_inst},
                        {"RAIL", small_rail, cft::parse_rail_inst},
                        {"CVRP", small_cvrp, read_cvrp_instance},
                        {"MPS", small_mps, cft::parse_mps_inst}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile const file(c.text);
    expect_instance(c.read(file.path()), small);
    // Each reader must report a file it cannot open with the same type and wording, because
    // callers see these messages whichever format they chose.
    expect_throw_message<std::invalid_argument>([&] { c.read(missing_path); },
                                                "Cannot open file /nonexistent/instance.txt");
  }
}

TEST(scp_reader, reads_rows_into_columns) {
  // Rows {1, 3}, {2} and {2, 4} turned into columns: column 1 is in row 0, column 2 in rows 1 and
  // 2, column 3 in row 0 and column 4 in row 2. The first four cases lay these same numbers out
  // differently and must agree.
  Expected const four = {{{0}, {1, 2}, {0}, {2}}, {1, 2, 3, 4}, 3};
  // The reader takes numbers across line ends until it has as many as it needs, then drops the
  // rest of that line. That is why "99 98" after the costs and even the "x" after the last column
  // do no harm. A count of 0 or below reads no columns at all, and a column named twice in one row
  // is stored twice.
  expect_reads(
      cft::parse_scp_inst,
      {
          {"costs on one line", "3 4\n1 2 3 4\n2\n1 3\n1\n2\n2\n2 4\n", four},
          {"costs and columns split anywhere", "3 4\n1\n2 3\n4\n2\n1\n3\n1\n2\n2\n2\n4\n", four},
          {"numbers after the last cost and column ignored",
           "3 4\n1 2 3 4 99 98\n2\n1 3 77\n1\n2 5\n2\n2 4 x\n", four},
          {"carriage returns, no final line feed",
           "3 4\r\n1 2 3 4\r\n2\r\n1 3\r\n1\r\n2\r\n2\r\n2 4", four},
          {"row with count 0", "2 2\n1 1\n0\n1\n2\n", {{{}, {1}}, {1, 1}, 2}},
          {"negative count reads no columns", "2 1\n1\n-3\n1\n1\n", {{{1}}, {1}, 2}},
          {"no columns, rows listed", "2 0\n0\n-1\n", {{}, {}, 2}},
          {"column named twice in a row", "1 1\n5\n2\n1 1\n", {{{0, 0}}, {5}, 1}},
          {"no rows", "0 2\n1 2\n", {{{}, {}}, {1, 2}, 0}},
      });
}

TEST(scp_reader, rejects_malformed_files) {
  // A count must stand alone on its line, so "1 1" is refused as a count although the in-memory
  // reader tested further down accepts that layout. Text that runs out shows up as a failed
  // conversion of an empty field, "f" for a cost and "i" for an integer. Negative sizes fail with
  // a length error when the containers are sized.
  expect_errors(
      cft::parse_scp_inst,
      {
          {"count line holds a column", "1 1\n5\n1 1\n", ErrorCase::invalid,
           "Invalid file format: not a SCP instance?"},
          {"column 0", "1 2\n5 5\n1\n0\n", ErrorCase::invalid,
           "Invalid column index: not a SCP instance?"},
          {"negative column", "1 2\n5 5\n1\n-1\n", ErrorCase::invalid,
           "Invalid column index: not a SCP instance?"},
          {"column n+1", "1 2\n5 5\n1\n3\n", ErrorCase::invalid,
           "Invalid column index: not a SCP instance?"},
          {"costs cut short", "2 3\n1 2\n", ErrorCase::invalid, "Invalid argument parsing f"},
          {"costs cut short, no final line feed", "2 3\n1 2", ErrorCase::invalid,
           "Invalid argument parsing f"},
          {"columns cut short", "1 2\n1 1\n2\n1\n", ErrorCase::invalid,
           "Invalid argument parsing i"},
          {"rows cut short, no final line feed", "2 2\n1 1\n1\n1", ErrorCase::invalid,
           "Invalid argument parsing i"},
          {"blank line where a count is due", "2 1\n1\n1\n1\n\n1\n1\n", ErrorCase::invalid,
           "Invalid argument parsing i"},
          {"cost not a number", "1 2\n1 x\n", ErrorCase::invalid,
           "Invalid argument parsing  x (as f)"},
          {"cost too large", "1 1\n1e39\n1\n1\n", ErrorCase::range,
           "Out of range parsing 1e39 (as f)"},
          {"three numbers on size line", "2 3 9\n", ErrorCase::invalid,
           "Invalid file format: too many values in the first line."},
          {"column listed without columns", "1 0\n1\n1\n", ErrorCase::invalid,
           "Invalid column index: not a SCP instance?"},
          {"negative column count", "1 -1\n1\n", ErrorCase::length, ""},
          {"negative row count", "-1 1\n1\n", ErrorCase::length, ""},
      });
}

TEST(rail_reader, reads_one_column_per_line) {
  // Costs and rows are converted by prefix: "+2", "000003", "12abc" and "7." are read as rows 2,
  // 3, 12 and 7, hence indices 1, 2, 11 and 6. Rows stay in written order and repeats are kept, so
  // code using these lists cannot rely on sorted or distinct rows. A negative column count reads
  // as no columns, where the SCP reader throws.
  expect_reads(
      cft::parse_rail_inst,
      {
          {"rows in written order, empty column", "5 2\n3 2 5 1\n1 0\n", {{{4, 0}, {}}, {3, 1}, 5}},
          {"row m accepted", "2 1\n1 1 2\n", {{{1}}, {1}, 2}},
          {"no columns", "2 0\n", {{}, {}, 2}},
          {"negative column count", "2 -3\n", {{}, {}, 2}},
          {"lines after the last column ignored", "1 1\n1 1 1\nrubbish\n", {{{0}}, {1}, 1}},
          {"row written twice", "1 1\n1 2 1 1\n", {{{0, 0}}, {1}, 1}},
          {"tabs, carriage returns, no final line feed",
           "2 2\r\n1\t2\t1\t2\r\n \t2 1 2\t ",
           {{{0, 1}, {1}}, {1, 2}, 2}},
          {"rows that are not plain numbers: sign, zeros, trailing letters",
           "20 1\n1.5 4 +2 000003 12abc 7.\n",
           {{{1, 2, 11, 6}}, {1.5F}, 20}},
          {"costs in other notations",
           "1 3\n0x1p1 1 1\n2.5e0 1 1\n-0.0 1 1\n",
           {{{0}, {0}, {0}}, {2, 2.5F, 0}, 1}},
      });
  // Real instances have rows beyond the plain five-digit shortcut's test data.
  TempFile const file("32767 1\n1 3 32767 1 16384\n");
  cft::Instance const inst = cft::parse_rail_inst(file.path());
  // 32767 is the largest value of a 16-bit signed integer. Stored 0-based it becomes 32766, so
  // both the row number in the file and the index derived from it fit the type.
  EXPECT_EQ(columns_of(inst), (Cols{{32766, 0, 16383}}));
  EXPECT_EQ(inst.rows.size(), 32767U);
}

TEST(rail_reader, rejects_malformed_files) {
  // The order of the checks shows in these messages. The number of fields is compared with the
  // announced count before a row is converted, so "1 1 x 2" is a format error and never reaches
  // "x". When a row does fail to convert, the message quotes the rest of the line from that row
  // on, trailing blanks included.
  expect_errors(cft::parse_rail_inst,
                {
                    {"more rows than announced", "5 1\n1 2 1 2 3\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"fewer rows than announced", "5 1\n1 2 1\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"negative count", "5 1\n1 -1\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"one row too many, and that one beyond m", "5 1\n1 1 1 9\n",
                     ErrorCase::invalid, "Invalid file format: not a RAIL instance?"},
                    {"count checked before the rows convert", "5 1\n1 1 x 2\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"row m+1", "2 1\n1 1 3\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"row 0", "2 1\n1 1 0\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"negative row", "2 1\n1 2 1 -2\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"negative row count with a row", "-1 1\n1 1 1\n", ErrorCase::invalid,
                     "Invalid file format: not a RAIL instance?"},
                    {"only the cost", "1 1\n3\n", ErrorCase::invalid, "Invalid argument parsing s"},
                    {"cost with letters", "1 1\n1.5x 1 1\n", ErrorCase::invalid,
                     "Invalid argument parsing x 1 1 (as s)"},
                    {"row not a number, rest of line quoted", "2 1\n1 2 1 y  \n",
                     ErrorCase::invalid, "Invalid argument parsing y   (as s)"},
                    {"row beyond 16 bits", "2 1\n1 2 40000 1\n", ErrorCase::range,
                     "Out of range parsing 40000 1 (as s)"},
                    {"blank line where a column is due", "1 2\n1 1 1\n\n", ErrorCase::invalid,
                     "Invalid argument parsing f"},
                    // Read again, the last line would make a valid instance of 3 equal columns.
                    {"cut short, no final line feed", "1 3\n1 1 1", ErrorCase::invalid,
                     "Invalid argument parsing f"},
                    {"negative row count", "-1 1\n1 0\n", ErrorCase::length, ""},
                });
}

// Column lines built from numbers plain and odd, with right and wrong counts, against a
// model of the rules written here: count first, then each row in turn.
TEST(rail_reader, column_lines_follow_the_rules_whatever_they_hold) {
  // The numbers are picked around the limits of an instance with 20 rows: 20 is the last valid row
  // and 21 the first invalid one, while 40000 and 99999 exceed 16 bits. "12abc" and "3.5" convert
  // by their leading digits to 12 and 3, "x" does not convert, and "-0" converts to 0, which is
  // below the first row.
  const char* const fields[] = {"1",      "2",     "20", "21",    "0",     "-1",  "+2", "007",
                                "000002", "12abc", "x",  "40000", "99999", "3.5", "-0"};
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::string> tokens(rng() % 4);
    for (auto& t : tokens) t = fields[rng() % std::size(fields)];
    // Each quotient is 1 for one remainder in five and 0 for the other four. The difference is
    // therefore 0 in 17 of 25 combinations and one too many or one too few in 4 each. With no
    // tokens the count can become -1, which is covered as well.
    long const count = static_cast<long>(tokens.size()) + static_cast<long>(rng() % 5) / 4 -
                       static_cast<long>(rng() % 5) / 4;  // mostly right, or one off
    std::string line = "1 " + std::to_string(count);
    // The offset of each token in the line is remembered because conversion messages quote the
    // line from the failing token to its end, not the token alone.
    std::vector<std::size_t> starts;
    for (auto const& t : tokens) {
      line += ' ';
      starts.push_back(line.size());
      line += t;
    }
    SCOPED_TRACE(line);

    std::string message;  // empty: the line is read
    bool out_of_range = false;
    Cols cols(1);
    // The count is judged first. A mismatch sets the message, which keeps the loop below from
    // running, so a bad token on such a line must not change the error.
    if (count != static_cast<long>(tokens.size()))
      message = "Invalid file format: not a RAIL instance?";
    // Stops at the first bad row, since the reader reports only that one. For "1 2 x 40000" the
    // expected error is the failed conversion of "x", not the range error behind it.
    for (std::size_t i = 0; i < tokens.size() && message.empty(); ++i) {
      char* stop = nullptr;
      // The test on `stop` has to come before the test for 1..20: for "x" the result is 0 with
      // nothing consumed, and the range test would wrongly predict a format error. The limits
      // -32768 and 32767 are those of the 16-bit type the reader converts to, hence the "s" in the
      // messages.
      long const r = std::strtol(tokens[i].c_str(), &stop, 10);
      if (r < -32768 || r > 32767) {
        message = "Out of range parsing " + line.substr(starts[i]) + " (as s)";
        out_of_range = true;
      } else if (stop == tokens[i].c_str()) {
        message = "Invalid argument parsing " + line.substr(starts[i]) + " (as s)";
      } else if (r < 1 || r > 20) {
        message = "Invalid file format: not a RAIL instance?";
      } else {
        cols[0].push_back(static_cast<cft::RowIdx>(r - 1));
      }
    }

    Reader const read = cft::parse_rail_inst;
    std::string const text = "20 1\n" + line + "\n";
    // Three outcomes are checked for the same line: the instance itself, a range error, or an
    // invalid argument. The exception types must match exactly, so the model has to tell the last
    // two apart.
    if (message.empty()) {
      TempFile const file(text);
      expect_instance(read(file.path()), {cols, {1}, 20});
    } else if (out_of_range) {
      expect_file_error<std::out_of_range>(read, text, message);
    } else {
      expect_file_error<std::invalid_argument>(read, text, message);
    }
  }
}

TEST(cvrp_reader, reads_columns_and_the_starting_solution) {
  struct Case {
    const char* what;
    std::string text;
    Expected want;
    std::vector<cft::ColIdx> sol;
    float cost;
  };
  // The solution's cost is the sum over the line as written, so 2, 0, 2 costs 1.5 + 4 + 1.5 = 7. A
  // file may stop after its columns, which means an empty solution of cost 0. With no columns, the
  // line right after the sizes is already the solution line.
  const Case cases[] = {
      {"solution summed in line order",
       "4 3\n4 4 0 3\n2 5 1\n1.5 1.5 2\n2 0 2\n",
       {{{0, 3}, {1}, {2}}, {4, 2, 1.5F}, 4},
       {2, 0, 2},
       7.0F},
      {"empty column, row m-1, no final line feed",
       "2 2\n10 10\n1 2 1\n1",
       {{{}, {1}}, {10, 1}, 2},
       {1},
       1.0F},
      {"file ends after the columns", "1 1\n3 3 0\n", {{{0}}, {3}, 1}, {}, 0.0F},
      {"lines after the solution ignored", "1 1\n3 3 0\n0\n0 0 x\n", {{{0}}, {3}, 1}, {0}, 3.0F},
      {"no columns: the solution line follows the size", "2 0\n\n", {{}, {}, 2}, {}, 0.0F},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile const file(c.text);
    auto const [inst, sol] = cft::parse_cvrp_inst(file.path());
    expect_instance(inst, c.want);
    EXPECT_EQ(sol.idxs, c.sol);
    EXPECT_EQ(sol.cost, c.cost);
  }
}

TEST(cvrp_reader, rejects_malformed_files) {
  // Valid indices are 0 to m - 1 for rows and 0 to n - 1 for solution columns, so a row equal to m
  // is refused here while RAIL accepts it. In "3.5" the integer conversion stops after the 3 and
  // the next one fails at ".5". A negative row count gives a length error only if no column names
  // a row; otherwise the row check refuses the file first.
  expect_errors(read_cvrp_instance,
                {
                    {"second number below the cost", "4 1\n10 9.5 0 3\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"row m", "2 1\n1 1 2\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"negative row", "2 1\n1 1 -1\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"solution column n", "1 1\n1 1 0\n1\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"negative solution column", "1 1\n1 1 0\n-1\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"solution column without columns", "2 0\n0\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"only the cost", "1 1\n5\n", ErrorCase::invalid, "Invalid argument parsing f"},
                    {"row with a fraction", "5 1\n1 1 3.5\n", ErrorCase::invalid,
                     "Invalid argument parsing .5 (as s)"},
                    {"solution not a number", "1 1\n1 1 0\nx\n", ErrorCase::invalid,
                     "Invalid argument parsing x (as i)"},
                    {"cut short, no final line feed", "1 2\n1 1 0", ErrorCase::invalid,
                     "Invalid argument parsing f"},
                    {"negative row count with a row", "-1 1\n1 1 0\n", ErrorCase::invalid,
                     "Invalid file format: not a CVRP instance?"},
                    {"negative row count", "-1 1\n1 1\n", ErrorCase::length, ""},
                });
}

// The header lines of an MPS file with the rows N COST, G R1, L R2, E R3.
std::string mps_rows(std::string const& preamble = "NAME T\n") {
  // The preamble decides on which line the ROWS header falls. The objective takes no row index, so
  // R1, R2 and R3 become rows 0, 1 and 2, which the expected columns below rely on.
  return preamble + "ROWS\n N COST\n G R1\n L R2\n E R3\n";
}

TEST(mps_reader, reads_the_structure_as_a_covering_instance) {
  std::string const ten_lines = "* 1\n* 2\n* 3\n* 4\n* 5\n* 6\n* 7\n* 8\n* 9\n* 10\n";
  std::string const x1 = "COLUMNS\n X1 COST 2 R1 1\n X1 R3 -1\nRHS\n";
  Expected const only_x1 = {{{0, 2}}, {2}, 3};
  // Coefficient values matter little: X2 covers R2 with a value of 0 and X1 covers R3 with -1. A
  // later cost replaces an earlier one, so X2 costs 7 and not 5, and a column without a cost gets
  // FLT_MAX. The X3 lines whose value begins with a plus sign, a point or a quote, or is missing,
  // add nothing. A column name that returns after another column starts a new column.
  expect_reads(
      cft::parse_mps_inst,
      {
          {"pairs over two lines", mps_rows() + x1, only_x1},
          {"header on the 11th line", mps_rows(ten_lines) + x1, only_x1},
          {"skipped lines, zero values, later cost, lines after RHS",
           mps_rows() + "COLUMNS\n X1 COST 2 R1 1\n X1 R3 -1\n X2 R2 0 COST 5\n X2 COST 7\n"
                        "    MARKER                 'MARKER'                 'INTORG'\n"
                        " X3 R1 1 R2 1\n X3 R3 +1\n X3 R3 .5\n X3 R3\n\n X3 R3 \"1\"\n"
                        "RHS\n RHS R1 1 !! garbage\nBOUNDS\n UP BND X1 4\nENDATA\n",
           {{{0, 2}, {1}, {0, 1}}, {2, 7, FLT_MAX}, 3}},
          {"name seen again opens a second column",
           mps_rows() + "COLUMNS\n X1 R1 1\n X2 R2 1\n X1 R3 1\nRHS\n",
           {{{0}, {1}, {2}}, {FLT_MAX, FLT_MAX, FLT_MAX}, 3}},
          {"no objective row",
           "ROWS\n G A\n G B\nCOLUMNS\n X A 1 B 1\n Y B 3\nRHS\n",
           {{{0, 1}, {1}}, {FLT_MAX, FLT_MAX}, 2}},
          {"last N row counts, fields after the name ignored",
           "ROWS\n N OLD\n N NEW extra\n G A 5\nCOLUMNS\n X A 1 NEW 4\nRHS\n",
           {{{0}}, {4}, 1}},
          {"name declared again takes a new index",
           "ROWS\n G A\n L A\n G B\n X Y\n\nCOLUMNS\n X A 1 B 1\nRHS\n",
           {{{1, 2}}, {FLT_MAX}, 3}},
          {"value with letters after the number",
           mps_rows() + "COLUMNS\n X1 COST 3x R1 1\nRHS\n",
           {{{0}}, {3}, 3}},
          {"no columns", mps_rows() + "COLUMNS\nRHS\n", {{}, {}, 3}},
          {"blanks around headers, RHS without line feed",
           " ROWS \r\n G A\r\n\tCOLUMNS\r\n X A 1\r\n RHS ",
           {{{0}}, {FLT_MAX}, 1}},
      });
  // Files that close COLUMNS with another section, or with the end marker, are valid MPS.
  for (const char* closing : {"RANGES", "BOUNDS", "ENDATA"}) {
    // The columns section must end with some following header. The same text without one is
    // refused in the next test.
    SCOPED_TRACE(closing);
    TempFile const file(mps_rows() + "COLUMNS\n X1 COST 2 R1 1\n X1 R3 -1\n" + closing + "\n");
    expect_instance(cft::parse_mps_inst(file.path()), only_x1);
  }
}

TEST(mps_reader, rejects_what_it_cannot_read) {
  std::string const eleven_lines = "* 1\n* 2\n* 3\n* 4\n* 5\n* 6\n* 7\n* 8\n* 9\n* 10\n* 11\n";
  std::string const not_mps = "Invalid file format: not a MPS instance?";
  // The indices 0 to 32767 would fit a 16-bit signed integer, but the row count 32768 would not.
  // The file is refused rather than read with a wrapped count.
  std::string rows_32768 = "ROWS\n";
  for (int r = 0; r < 32768; ++r) rows_32768 += " L R" + std::to_string(r) + "\n";
  // A header that is missing, late or in lower case, and a section that never closes, share one
  // message with bad references such as an undeclared row or a row without a value. Only the
  // objective's value is converted to a number, so only there do conversion errors with the quoted
  // rest of the line appear.
  expect_errors(
      cft::parse_mps_inst,
      {
          {"header on the 12th line", mps_rows(eleven_lines) + "COLUMNS\nRHS\n", ErrorCase::invalid,
           not_mps},
          {"no header at all", "NAME X\n", ErrorCase::invalid, not_mps},
          {"header in lower case", "rows\n G A\nCOLUMNS\n X A 1\nRHS\n", ErrorCase::invalid,
           not_mps},
          {"file ends before COLUMNS", mps_rows(), ErrorCase::invalid, not_mps},
          {"file ends before COLUMNS, no final line feed", "ROWS\n G A", ErrorCase::invalid,
           not_mps},
          {"file ends before RHS", mps_rows() + "COLUMNS\n X1 R1 1\n", ErrorCase::invalid, not_mps},
          {"file ends before RHS, no final line feed", mps_rows() + "COLUMNS\n X1 R1 1",
           ErrorCase::invalid, not_mps},
          {"constraint row without a name", "ROWS\n G\nCOLUMNS\nRHS\n", ErrorCase::invalid,
           not_mps},
          {"objective row without a name", "ROWS\n N\nCOLUMNS\nRHS\n", ErrorCase::invalid, not_mps},
          {"objective without a value", mps_rows() + "COLUMNS\n X1 R1 1 COST\nRHS\n",
           ErrorCase::invalid, not_mps},
          {"constraint row without a value", mps_rows() + "COLUMNS\n X1 COST 1 R1\nRHS\n",
           ErrorCase::invalid, not_mps},
          {"row never declared", mps_rows() + "COLUMNS\n X1 R1 1 R9 1\nRHS\n", ErrorCase::invalid,
           not_mps},
          {"32768 constraint rows", rows_32768 + "COLUMNS\nRHS\n", ErrorCase::invalid, not_mps},
          {"objective not a number", mps_rows() + "COLUMNS\n X1 R1 1 COST -x\nRHS\n",
           ErrorCase::invalid, "Invalid argument parsing -x (as f)"},
          {"objective too large", mps_rows() + "COLUMNS\n X1 COST 1e39 R1 1\nRHS\n",
           ErrorCase::range, "Out of range parsing 1e39 R1 1 (as f)"},
      });

  // One row fewer is the largest instance the 16-bit row indices can hold.
  std::string rows_32767 = "ROWS\n";
  for (int r = 0; r < 32767; ++r) rows_32767 += " L R" + std::to_string(r) + "\n";
  TempFile const file(rows_32767 + "COLUMNS\n X R32766 1 R0 1\nRHS\n");
  // The column names the last row first. The result must keep that order and hold 32766, the
  // highest index that a valid file of this size can produce.
  cft::Instance const inst = cft::parse_mps_inst(file.path());
  EXPECT_EQ(columns_of(inst), (Cols{{32766, 0}}));
  EXPECT_EQ(inst.rows.size(), 32767U);
}

// Every outcome on damaged files is an instance whose lists stay within its rows, or one
// of the readers' documented exceptions: no crash, no endless loop, no stray index. Run
// under the sanitizers, this also catches reads and writes out of bounds.
TEST(readers, damaged_files_give_an_instance_or_a_documented_error) {
  struct Case {
    const char* what;
    const char* text;
    Reader read;
  };
  const Case cases[] = {{"SCP", small_scp, cft::parse_scp_inst},
                        {"RAIL", small_rail, cft::parse_rail_inst},
                        {"CVRP", small_cvrp, read_cvrp_instance},
                        {"MPS", small_mps, cft::parse_mps_inst}};
  // The characters are those that numbers, signs, exponents and line ends are made of, so that
  // many edits give text that is still partly readable and gets deep into a reader before it
  // fails.
  const char noise[] = "0123456789 -+.eExN\n\r\t";
  std::mt19937 rng(2024);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    int read_ok = 0;
    for (int trial = 0; trial < 1500; ++trial) {
      std::string text = c.text;
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        // The position may equal the length, which is valid for inserting and for cutting;
        // replacing and erasing test for it themselves. The added 1 also keeps the modulus from
        // being 0 once a cut has left the text empty.
        std::size_t const at = rng() % (text.size() + 1);
        // Subtracting 1 leaves out the terminating null character of the array.
        char const ch = noise[rng() % (sizeof noise - 1)];
        switch (rng() % 4) {
          case 0:
            text.insert(at, 1, ch);
            break;
          case 1:
            if (at < text.size()) text[at] = ch;
            break;
          case 2:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            // Since `at` never exceeds the length, this only shortens the text. It imitates a file
            // cut off in the middle of a number or line.
            text.resize(at);
            break;
        }
      }
      TempFile const file(text);
      try {
        cft::Instance const inst = c.read(file.path());
        ++read_ok;
        ASSERT_EQ(inst.costs.size(), inst.cols.size()) << "trial " << trial << ":\n" << text;
        // The shape is checked before the row indices are walked. An exception of a type not
        // caught below would leave the test body and be reported as a failure, which is how an
        // undocumented error shows.
        ASSERT_NO_THROW(cft::check_shape(inst.cols)) << "trial " << trial << ":\n" << text;
        for (cft::RowIdx r : inst.cols.idxs)
          ASSERT_TRUE(r >= 0 && static_cast<std::size_t>(r) < inst.rows.size())
              << "trial " << trial << ":\n"
              << text;
      } catch (std::invalid_argument const&) {
      } catch (std::out_of_range const&) {
      } catch (std::length_error const&) {
      }
    }
    EXPECT_GT(read_ok, 0);  // the damage left some files readable, so both paths ran
  }
}

// The public benchmark files, with the sizes listed beside them.
TEST(readers, reads_the_benchmark_files_with_their_listed_sizes) {
  std::filesystem::path const data = CFT_SHARED_DATA_DIR;
  if (!std::filesystem::exists(data / "bks.csv")) GTEST_SKIP() << "no shared data at " << data;
  std::ifstream table(data / "bks.csv");
  std::string line;
  // Each call overwrites the shared `line`. The carriage return must go, or the header comparison
  // just below would fail on its last field.
  auto const next_row = [&] {
    if (!std::getline(table, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the table has CRLF lines
    return true;
  };
  // The header is compared in full because the fields below are taken by position: a column added
  // or moved in the table must fail here and not be read as a wrong size.
  next_row();
  EXPECT_EQ(line, "file,format,rows,cols,nonzeros,best_known,status");
  int files = 0;
  while (next_row()) {
    std::istringstream fields(line);
    std::string file, format, rows, cols, nonzeros;
    std::getline(fields, file, ',');
    std::getline(fields, format, ',');
    std::getline(fields, rows, ',');
    std::getline(fields, cols, ',');
    std::getline(fields, nonzeros, ',');
    SCOPED_TRACE(file);
    // Without this check a row with another format name would fall through the conditional below
    // to the RAIL reader.
    ASSERT_TRUE(format == "SCP" || format == "RAIL");
    std::string const path = (data / file).string();
    cft::Instance const inst =
        format == "SCP" ? cft::parse_scp_inst(path) : cft::parse_rail_inst(path);
    EXPECT_EQ(inst.rows.size(), std::stoul(rows));
    EXPECT_EQ(inst.cols.size(), std::stoul(cols));
    EXPECT_EQ(inst.costs.size(), std::stoul(cols));
    // The column lists are stored back to back, so the length of the shared index array is the
    // number of nonzeros.
    EXPECT_EQ(inst.cols.idxs.size(), std::stoul(nonzeros));
    // A row without a column could not be covered, so the benchmark instances must have none.
    for (auto const& row : inst.rows) EXPECT_FALSE(row.empty());
    for (float cost : inst.costs) EXPECT_GT(cost, 0.0F);
    ++files;
  }
  EXPECT_GT(files, 0);  // every listed file, however many the table grows to
}

}  // namespace

// ---- The tool's readers over text in memory ---------------------------------------------

namespace {

using cft::TextFormat;
using cft::TextInstance;
using cft::TextReadError;

// A reading's columns as lists, for comparing with a table.
std::vector<std::vector<std::int32_t>> text_columns(TextInstance const& inst) {
  std::vector<std::vector<std::int32_t>> cols;
  // Writing the bound as j + 1 < size, not j < size - 1, keeps it right for an empty offset array,
  // where the unsigned subtraction would wrap round. Column j lies between offsets j and j + 1.
  for (std::size_t j = 0; j + 1 < inst.begs.size(); ++j)
    cols.emplace_back(inst.idxs.begin() + inst.begs[j], inst.idxs.begin() + inst.begs[j + 1]);
  return cols;
}

// The refusal of reading `text` as `format` (or inferring it, with `hint`), or a failure.
TextReadError refusal(std::string const& text, std::optional<TextFormat> format,
                      std::optional<TextFormat> hint = std::nullopt) {
  // With a format the text goes to that one reader; without one, all formats are open and the hint
  // is passed on. Inference adds "(read as ...)" to a refusal that comes from a reader, so the
  // reasons expected from the two paths differ.
  try {
    if (format)
      cft::read_text(text, *format);
    else
      cft::infer_and_read(text, hint);
  } catch (TextReadError const& error) {
    return error;
  }
  // The function must return a value, so it records the failure without stopping. The line -1 in
  // the returned error matches no expectation, and the comparisons after it fail too.
  ADD_FAILURE() << "read without a refusal: " << text.substr(0, 80);
  return {TextReadError::Kind::refused, -1, ""};
}

// A RAIL text of `n` one-row columns over `m` rows, each line "cost 1 row", far longer
// than the start that inference looks at first.
std::string long_rail(std::int64_t m, std::int64_t n, std::int64_t cost) {
  std::string text = fmt::format("{} {}\n", m, n);
  for (std::int64_t j = 0; j < n; ++j) text += fmt::format("{} 1 {}\n", cost, j % m + 1);
  return text;
}

}  // namespace

TEST(text_reader, reads_every_format_with_its_layouts) {
  struct Case {
    char const* name;
    TextFormat format;
    std::string text;
    std::int64_t nrows;
    std::vector<std::vector<std::int32_t>> cols;
    std::vector<double> costs;
    std::vector<std::int64_t> cost_lines;  // none for RAIL and CVRP: line j + 2
  };
  std::vector<Case> const cases = {
      {"rail",
       TextFormat::rail,
       "2 3\n4 1 1\n2 1 2\n1.5 2 2 1\n",
       2,
       {{0}, {1}, {1, 0}},
       {4, 2, 1.5},
       {}},
      {"rail crlf, tabs, a repeated row",
       TextFormat::rail,
       "2 2\r\n3\t3 1 2 1\r\n1 1 2\r\n\r\n",
       2,
       {{0, 1}, {1}},
       {3, 1},
       {}},
      {"rail, a row with a sign after a plain row that comes again",
       TextFormat::rail,
       "3 2\n1 3 1 +2 1\n2 1 3\n",
       3,
       {{0, 1}, {2}},
       {1, 2},
       {}},
      {"scp on separate lines",
       TextFormat::scp,
       "2 3\n4 2 1.5\n2\n1 3\n2\n2 3\n",
       2,
       {{0}, {1}, {0, 1}},
       {4, 2, 1.5},
       {2, 2, 2}},
      {"scp count and columns on one line, a repeated column",
       TextFormat::scp,
       "2 3\n5 1 1\n2 1 2\n3 2 3 3\n",
       2,
       {{0}, {0, 1}, {1}},
       {5, 1, 1},
       {2, 2, 2}},
      {"cvrp",
       TextFormat::cvrp,
       "2 3\n4 4 0\n2 2 1\n1.5 1.5 1 0\n2 0 2\n",
       2,
       {{0}, {1}, {1, 0}},
       {4, 2, 1.5},
       {}},
      {"mps with a free row, markers and a column taken up again",
       TextFormat::mps,
       "NAME m\nROWS\n N obj\n N other\n G c1\n G c2\nCOLUMNS\n"
       "    MARKER                 'MARKER'                 'INTORG'\n"
       " x obj 2 c1 1\n y c2 1 other 7\n x c2 1\n"
       "    MARKER                 'MARKER'                 'INTEND'\n"
       "RHS\n rhs c1 1 c2 1\nBOUNDS\n UP bnd x 1\n PL bnd x\n BV bnd y\nENDATA\n",
       2,
       {{0, 1}, {1}},
       {2, 0},
       {9, 10}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Every text is read twice, once with its format named and once inferred. That also shows that
    // no other reader accepts the text, for a second taker would make it ambiguous.
    for (bool const inferred : {false, true}) {
      TextInstance const inst =
          inferred ? cft::infer_and_read(c.text, std::nullopt) : cft::read_text(c.text, c.format);
      EXPECT_EQ(inst.format, c.format);
      EXPECT_EQ(inst.nrows, c.nrows);
      EXPECT_EQ(text_columns(inst), c.cols);
      EXPECT_EQ(inst.costs, c.costs);
      EXPECT_EQ(inst.cost_lines, c.cost_lines);
      // Where the reading counts each row's columns, the counts are those of the lists.
      if (!inst.row_counts.empty()) {
        // The expected counts come from the lists without repeats. A reader that counted rows
        // while scanning and dropped repeats only later would be caught here.
        std::vector<std::int64_t> counts(static_cast<std::size_t>(c.nrows), 0);
        for (auto const& col : c.cols)
          for (std::int32_t const r : col) ++counts[static_cast<std::size_t>(r)];
        EXPECT_EQ(inst.row_counts, counts);
      }
    }
  }
  // The table is addressed by position: 5 is the CVRP case and 6 the MPS case, so a new case
  // inserted before them must move these numbers.
  TextInstance const cvrp = cft::read_text(cases[5].text, TextFormat::cvrp);
  EXPECT_TRUE(cvrp.has_init);
  // The starting columns are kept as written, the repeated 2 included, and without a cost sum.
  EXPECT_EQ(cvrp.init, (std::vector<std::int64_t>{2, 0, 2}));
  TextInstance const mps = cft::read_text(cases[6].text, TextFormat::mps);
  // The names cover only the constraint rows. Both N rows are absent, the unused `other` too.
  EXPECT_EQ(mps.row_names, (std::vector<std::string>{"c1", "c2"}));
}

TEST(text_reader, reads_lp_as_pulp_pyomo_and_highs_write_it) {
  struct Case {
    char const* name;
    std::string text;
  };
  // One model, three rows over four columns, as each writer lays it out.
  std::vector<Case> const cases = {
      {"pulp",
       "\\* cov *\\\nMinimize\nOBJ: 2 x0 + 3 x1 + 1.5 x2 + x3\nSubject To\nr0: x0 + x2 >= 1\n"
       "r1: x0 + x1 >= 1\nr2: x1 + x2\n + x3 >= 1\nBinaries\nx0\nx1\nx2\nx3\nEnd\n"},
      {"pyomo",
       "\\* Source Pyomo model name=unknown *\\\n\nmin \nobj:\n+2.0 x0\n+3.0 x1\n+1.5 x2\n"
       "+1 x3\n\ns.t.\n\nr0:\n+1 x0\n+1 x2\n>= 1\n\nr1:\n+1 x0\n+1 x1\n>= 1\n\nr2:\n"
       "+1 x1\n+1 x2\n+1 x3\n>= 1\n\nbounds\n   0 <= x0 <= 1\n   0 <= x1 <= 1\n"
       "   0 <= x2 <= 1\n   0 <= x3 <= 1\nbinary\n  x0\n  x1\n  x2\n  x3\nend\n"},
      {"highs",
       "\\ File written by HiGHS .lp file handler\nmin\n obj: +2 x0 +3 x1 +1.5 x2 +1 x3 \nst\n"
       " r0: +1 x0 +1 x2 >= +1\n r1: +1 x0 +1 x1 >= +1\n r2: +1 x1 +1 x2 +1 x3 >= +1\n"
       "bounds\n x0 <= 1\n x1 <= 1\n x2 <= 1\n x3 <= 1\nbin\n x0\n x1\n x2\n x3\ngen\nsemi\nend\n"},
  };
  // The texts differ in the case and wording of the section headers, in whether the 1 and the plus
  // sign are written, and in where lines break: the first splits r2 over two lines and the second
  // puts each term on its own. The resulting instance must be the same.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool const inferred : {false, true}) {
      TextInstance const inst = inferred ? cft::infer_and_read(c.text, std::nullopt)
                                         : cft::read_text(c.text, TextFormat::lp);
      EXPECT_EQ(inst.format, TextFormat::lp);
      EXPECT_EQ(inst.nrows, 3);
      EXPECT_EQ(inst.row_names, (std::vector<std::string>{"r0", "r1", "r2"}));
      EXPECT_EQ(text_columns(inst),
                (std::vector<std::vector<std::int32_t>>{{0, 1}, {1, 2}, {0, 2}, {2}}));
      EXPECT_EQ(inst.costs, (std::vector<double>{2, 3, 1.5, 1}));
      // There is nothing to note because each text declares its four columns binary. A continuous
      // column would have produced a note.
      EXPECT_TRUE(inst.notes.empty());
    }
  }
  EXPECT_EQ(cft::read_text(cases[0].text, TextFormat::lp).cost_lines,
            (std::vector<std::int64_t>{3, 3, 3, 3}));
  EXPECT_EQ(cft::read_text(cases[1].text, TextFormat::lp).cost_lines,
            (std::vector<std::int64_t>{5, 6, 7, 8}));
}

TEST(text_reader, notes_what_a_model_reading_takes_with_a_liberty) {
  using Notes = std::vector<std::pair<std::int64_t, std::string>>;
  // Pyomo's constant: a column fixed at 1 in no row, which leaves the model.
  TextInstance const lp = cft::read_text(
      "min\n obj: +7 ONE + 2 x + y\nst\n c: x + y >= 1\n"
      "bounds\n 1 <= ONE <= 1\n y <= 1\nbinary\n x\nend\n",
      TextFormat::lp);
  // ONE is gone, so x and y move up to columns 0 and 1. Its contribution 7 * 1 is not added to any
  // cost but reported in a note.
  EXPECT_EQ(lp.costs, (std::vector<double>{2, 1}));
  EXPECT_EQ(text_columns(lp), (std::vector<std::vector<std::int32_t>>{{0}, {0}}));
  // A column fixed at 0 is never chosen: it leaves the model, from its rows too.
  TextInstance const zero = cft::read_text(
      "min\n obj: x + 5 y + 3 z\nst\n c: x + y >= 1\n d: y + z >= 1\nbounds\n y = 0\n"
      "binary\n x y z\nend\n",
      TextFormat::lp);
  // Removing y shifts z from index 2 to 1. Costs, columns and cost lines must shift together, or z
  // would be paired with the 5 of y.
  EXPECT_EQ(zero.costs, (std::vector<double>{1, 3}));
  EXPECT_EQ(text_columns(zero), (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
  EXPECT_EQ(zero.cost_lines, (std::vector<std::int64_t>{2, 2}));
  EXPECT_TRUE(zero.notes.empty());
  EXPECT_EQ(lp.notes, (Notes{{6,
                              "the objective's constant 7 is left out: costs and bounds count the "
                              "columns alone"},
                             {2,
                              "1 continuous column ('y' the first), in neither the binary nor the "
                              "general section, read as 0-1"}}));
  TextInstance const mps = cft::read_text(
      "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\n y o 2 c 1\n z o 3 c 1\nRHS\n r o -4 c 1\n"
      "BOUNDS\n BV b z\nENDATA\n",
      TextFormat::mps);
  EXPECT_EQ(mps.notes,
            (Notes{{9,
                    "the objective row's right-hand side -4, a constant of the objective, is "
                    "left out: costs and bounds count the columns alone"},
                   {5,
                    "2 continuous columns ('x' the first), outside the integer markers and "
                    "without a BV bound, read as 0-1"}}));
}

TEST(text_reader, refuses_with_the_line_and_what_it_found) {
  struct Case {
    TextFormat format;
    std::string text;
    std::int64_t line;
    std::string reason;
  };
  std::vector<Case> const cases = {
      // The first line: what it holds instead of the two numbers.
      {TextFormat::rail, "", 1,
       "the file is empty; the first line must hold the numbers of rows and columns"},
      {TextFormat::scp, " \t ", 1,
       "the file is empty; the first line must hold the numbers of rows and columns"},
      {TextFormat::rail, "\n \n\t\n", 1,
       "the file is empty; the first line must hold the numbers of rows and columns"},
      {TextFormat::rail, "\n3 2\n", 1,
       "the first line is blank; it must hold the numbers of rows and columns"},
      {TextFormat::scp,
       "\xef\xbb\xbf"
       "2 2\n1 1\n1 1\n1 2\n",
       1, "the file starts with a UTF-8 byte-order mark; save it without one"},
      {TextFormat::scp, "2 2 1 1 1 1 1 2\n", 1,
       "the first line holds 8 fields; it must hold only the numbers of rows and columns, on a "
       "line of their own"},
      {TextFormat::rail, "7\n", 1, "the first line must hold the numbers of rows and columns"},
      {TextFormat::scp, "3 2\n\n", 1,
       "the file holds only its first line, which declares 3 rows and 2 columns"},
      {TextFormat::rail, "-5 3\n", 1, "the numbers of rows and columns cannot be negative (-5 3)"},
      {TextFormat::rail, "3 x\n", 1, "size 'x' is not an integer"},
      {TextFormat::rail, "3 2\n1 1 1\n", 3, "the file ends after 1 of 2 columns"},
      {TextFormat::rail, "3 2\n1 2 1 2\n1 1 x\n", 3, "row 'x' is not an integer"},
      {TextFormat::rail, "2 2\n1 1 99999999999999999999\n1 1 2\n", 2,
       "row '99999999999999999999' is out of range"},
      {TextFormat::rail, "3 2\n1 1 1\n1 2 1 4\n", 3, "row 4 is outside 1..3"},
      {TextFormat::rail, "3 1\n1 2 1 x 3\n", 2, "the column declares 2 rows but lists 3"},
      {TextFormat::rail, "3 1\n1\n", 2, "a column line needs a cost and a count of rows"},
      {TextFormat::rail, "3 1\n-1 1 1\n", 2, "cost -1.0 must be finite and non-negative"},
      {TextFormat::rail, "3 1\nnan 1 1\n", 2, "cost nan must be finite and non-negative"},
      {TextFormat::rail, "3 1\n1 1 1\n7\n", 3, "unexpected text after the 1 columns"},
      {TextFormat::scp, "2 2\n1 1\n1 1\n1 7\n", 4, "column 7 is outside 1..2"},
      {TextFormat::scp, "2 3\n1 2\n", 3, "the file ends within the 3 costs"},
      {TextFormat::scp, "2 2\n1 1\n1 1\n", 4, "the file ends after 1 of 2 rows"},
      {TextFormat::scp, "2 2\n1 1\n-1\n", 3, "row 1 declares -1 columns"},
      {TextFormat::scp, "1 2\n1 1\n3 1\n2\n", 3,
       "row 1 declares 3 columns but the file holds only 2 more numbers"},
      {TextFormat::scp, "1 2\n1 1\n1 1\n9\n", 4, "unexpected text after the 1 rows"},
      {TextFormat::scp, "1 1\nx\n1 1\n", 2, "cost 'x' is not a number"},
      {TextFormat::cvrp, "2 1\n5 4 0 1\n\n", 2, "the cost bound 4.0 is below the cost 5.0"},
      {TextFormat::cvrp, "2 1\n5 5 2\n", 2, "row 2 is outside 0..1"},
      {TextFormat::cvrp, "2 1\n5 5 1\n1\n", 3, "starting column 1 is outside 0..0"},
      {TextFormat::cvrp, "2 1\n5 5 1\n0\n0\n", 4,
       "unexpected text after the line of starting columns"},
      {TextFormat::mps, "3 2\n", 1, "not an MPS file: expected a ROWS section"},
      {TextFormat::mps, "NAME\n", 0, "not an MPS file: no ROWS section"},
      {TextFormat::mps, "ROWS\n N o\n G r\nCOLUMNS\n x o 1 q 1\nENDATA\n", 5,
       "column 'x' names the unknown row 'q'"},
      {TextFormat::mps, "NAME m\nROWS\n N obj\n L c1\n", 4,
       "row 'c1' is of type L; a covering model has only G rows"},
      {TextFormat::mps, "ROWS\n G c\n G c\n", 3, "row 'c' is declared twice"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 2\n", 5,
       "column 'x' has coefficient 2 in row 'c'; a covering model has only coefficients 1"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o -1 c 1\n", 5,
       "column 'x' has cost -1; a covering model has non-negative costs"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 4\nENDATA\n", 7,
       "row 'c' has right-hand side 4; a covering row needs 1"},
      {TextFormat::mps,
       "ROWS\n N o\n G c\n G d\nCOLUMNS\n x o 1 c 1\n x d 1\nRHS\n r c 1\nENDATA\n", 4,
       "row 'd' has right-hand side 0; a covering row needs 1"},
      // Counts that the text's size cannot hold are refused before anything is sized.
      {TextFormat::rail, "2000000000 1\n1 1 1\n", 1,
       "declares 2000000000 rows but a file of 19 bytes can cover at most 10"},
      {TextFormat::scp, "100000000 1\n1 1 1\n", 1,
       "declares 100000000 rows but a file of 18 bytes can cover at most 9"},
      {TextFormat::cvrp, "1 1000\n1 1 0\n", 1,
       "declares 1000 columns but a file of 13 bytes can hold at most 3"},
      {TextFormat::scp, "1 9\n1 1\n", 1,
       "declares 9 columns but a file of 8 bytes can hold at most 4"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 1\nRANGES\n r c 2\n", 9,
       "row 'c' has a range; a covering row is 'at least 1'"},
      {TextFormat::mps,
       "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 1\nBOUNDS\n UP b x 3\nENDATA\n", 9,
       "column 'x' has the bound UP 3; a covering model has 0-1 columns"},
      {TextFormat::mps,
       "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 1\nBOUNDS\n MI b x\nENDATA\n", 9,
       "column 'x' has the bound MI; a covering model has 0-1 columns"},
      {TextFormat::mps, "OBJSENSE\n MAX\nROWS\n", 2,
       "the model maximises; a covering model minimises"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1e999 c 1\n", 5,
       "'1e999' is not a finite number"},
      // A file cut short: the section it ends in, not a fault of what it never reached.
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\n", 6,
       "the file ends in the COLUMNS section, without ENDATA; is it cut short?"},
      {TextFormat::mps, "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nrhs\n r c 1\n", 8,
       "the file ends in the RHS section, without ENDATA; is it cut short?"},
      // LP: the covering checks of MPS, in LP's words.
      {TextFormat::lp, "3 2\n1 1 1\n", 1, "not an LP file: expected 'minimize', found '3'"},
      {TextFormat::lp, "\\ a comment\n\n", 1, "not an LP file: it holds only blanks and comments"},
      {TextFormat::lp, "\\ model\nMaximize\n obj: x\nEnd\n", 2,
       "the model maximises; a covering model minimises"},
      {TextFormat::lp, "min\n obj: 2 x - 3 y\nst\n c: x + y >= 1\nend\n", 2,
       "column 'y' has cost -3; a covering model has non-negative costs"},
      {TextFormat::lp, "min\n obj: x + y\nst\n c: x + y <= 1\nend\n", 4,
       "row 'c' is a '<=' row; a covering model has only '>= 1' rows"},
      {TextFormat::lp, "min\n obj: x + y\nst\n c: x + y = 1\nend\n", 4,
       "row 'c' is a '=' row; a covering model has only '>= 1' rows"},
      {TextFormat::lp, "min\n obj: x + y\nst\n c: x + y >= 2\nend\n", 4,
       "row 'c' has right-hand side 2; a covering row needs 1"},
      {TextFormat::lp, "min\n obj: x + y\nst\n c: x\n + 2 y >= 1\nend\n", 5,
       "column 'y' has coefficient 2 in row 'c'; a covering model has only coefficients 1"},
      {TextFormat::lp, "min\n obj: x + y\nst\n c: x - y >= 1\nend\n", 4,
       "column 'y' has coefficient -1 in row 'c'; a covering model has only coefficients 1"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x + x >= 1\nend\n", 4,
       "column 'x' appears twice in row 'c'"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x + 1 >= 1\nend\n", 4,
       "row 'c' has a constant on its left-hand side; a covering row is 'x + y + ... >= 1'"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\n c: x >= 1\nend\n", 5,
       "row 'c' is declared twice"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= y\nend\n", 4,
       "row 'c': expected a number, found 'y'"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\nbounds\n x <= 3\nend\n", 6,
       "column 'x' has the bounds 0..3; a covering model has 0-1 columns"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\nbounds\n x free\nend\n", 6,
       "column 'x' has the bounds -inf..inf; a covering model has 0-1 columns"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\nbounds\n x = 1\nend\n", 6,
       "column 'x' is fixed at 1; a covering model has 0-1 columns"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\nsemi-continuous\n x\nend\n", 6,
       "the section 'semi-continuous' has no place in a covering model"},
      {TextFormat::lp, "min\n obj: x\nst\n c: x >= 1\n", 5,
       "the file ends without 'end'; is it cut short?"},
      {TextFormat::lp, "min\n obj: x [ x ^ 2 ]\nst\n c: x >= 1\nend\n", 2,
       "expected a term of the objective, found '['"},
      {TextFormat::lp, "min\n obj: 2x\nst\n c: x >= 1\nend\n", 2, "'2x' is not a finite number"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    TextReadError const error = refusal(c.text, c.format);
    // The kind is compared too, since a size beyond the index type or a tie between formats is
    // reported through the same exception class.
    EXPECT_EQ(error.kind, TextReadError::Kind::refused);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, c.reason);
  }
  // 2147483648 is one more than the largest 32-bit signed integer. The short text could not cover
  // that many rows either, yet the dedicated kind must win over the refusal by text size, and the
  // error hands the declared count to the caller.
  TextReadError const rows = refusal("2147483648 2\n1 1 1\n", TextFormat::scp);
  EXPECT_EQ(rows.kind, TextReadError::Kind::too_many_rows);
  EXPECT_EQ(rows.rows, 2147483648);
}

TEST(text_reader, the_size_line_may_declare_what_the_smallest_texts_hold) {
  // Each column or row in the fewest bytes a format allows: read, not refused.
  struct Case {
    TextFormat format;
    std::string text;
    std::int64_t nrows;
    std::size_t ncols;
  };
  // These guard the limits on declared sizes from being too strict. A column line needs at least
  // "0 0" and a line end, and the last line may lack its end. The SCP text with 3 rows spends two
  // one-digit numbers per row, a count of 1 and column 1. In the last text one column covers 9
  // rows at two bytes each.
  std::vector<Case> const cases = {
      {TextFormat::rail, "0 3\n0 0\n0 0\n0 0", 0, 3},
      {TextFormat::cvrp, "0 3\n0 0\n0 0\n0 0", 0, 3},
      {TextFormat::scp, "0 4\n0 0 0 0", 0, 4},
      {TextFormat::scp, "3 1\n0 1 1 1 1 1 1", 3, 1},
      {TextFormat::rail, "9 1\n0 9 1 2 3 4 5 6 7 8 9", 9, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    TextInstance const inst = cft::read_text(c.text, c.format);
    EXPECT_EQ(inst.nrows, c.nrows);
    EXPECT_EQ(inst.costs.size(), c.ncols);
  }
}

TEST(text_reader, a_text_is_judged_by_its_first_lines) {
  struct Case {
    char const* name;
    std::string text;
    std::optional<TextFormat> likely;
  };
  // The guess looks at the shape and not at validity. The first RAIL case names row 4 of 3, the
  // SCP case has a negative cost, and the CVRP case starts from column 5 of 3, yet each is still
  // recognised. This lets a refusal name the format that was probably meant. With no usable size
  // line or nothing after it, there is no guess.
  std::vector<Case> const cases = {
      {"mps sections", "* a comment\nNAME x\nROWS\n N o\n", TextFormat::mps},
      {"lp objective after comments", "\\ a model\n\nMinimize\n obj: x\n", TextFormat::lp},
      {"rail counts", "3 2\n1 1 4\n1 3 1 2 3\n", TextFormat::rail},
      {"rail, one bad line of three", "3 3\n1 1 2\n1 7 1\n1 2 1 2\n", TextFormat::rail},
      {"scp costs", "2 3\n4 -2 1.5\n2\n1 3\n2\n2 3\n", TextFormat::scp},
      {"cvrp bounds, a line per column and one of starting columns",
       "2 3\n4 4 0\n2 2 1\n1.5 1.5 1 0\n2 0 5\n", TextFormat::cvrp},
      {"a line per column, neither counts nor bounds", "2 2\n4 1 1 1\n5 x 2\n", TextFormat::rail},
      {"no size line", "hello world again\n1 1 1\n", std::nullopt},
      {"nothing after the size line", "3 2\n\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cft::likely_format(c.text), c.likely);
  }
}

TEST(text_reader, inference_keeps_the_rules_of_ties_and_refusals) {
  // One column that RAIL and CVRP both read; SCP finds the rows missing.
  std::string const both = "3 1\n1 1 1\n";
  // The two readings are different instances: RAIL takes a cost, a count of 1 and the 1-based row
  // 1, giving index 0, while CVRP takes a cost, a bound and the 0-based row 1. Picking one
  // silently could solve the wrong problem, so the tie is an error.
  TextReadError const alike = refusal(both, std::nullopt);
  EXPECT_EQ(alike.kind, TextReadError::Kind::ambiguous);
  EXPECT_EQ(alike.reason, "rail and cvrp");
  // Here the hint names one of the two readers that accept the text, and that settles the tie.
  EXPECT_EQ(cft::infer_and_read(both, TextFormat::cvrp).format, TextFormat::cvrp);
  // A hint that names a reader refusing it settles nothing: still alike.
  EXPECT_EQ(refusal(both, std::nullopt, TextFormat::scp).kind, TextReadError::Kind::ambiguous);

  // No reader takes it: the hinted reader's refusal, else the one that read furthest.
  std::string const bad = "3 2\n1 2 1 2\n1 1 x\n";
  TextReadError const furthest = refusal(bad, std::nullopt);
  EXPECT_EQ(furthest.line, 3);
  EXPECT_EQ(furthest.reason, "row 'x' is not an integer (read as rail)");
  TextReadError const hinted = refusal(bad, std::nullopt, TextFormat::mps);
  EXPECT_EQ(hinted.line, 1);
  EXPECT_EQ(hinted.reason, "not an MPS file: expected a ROWS section (read as mps)");
  // Without a hint, the format its first lines show, though another reader came further
  // (SCP, to line 3) or as far (RAIL, to line 2).
  TextReadError const rail_like = refusal("3 2\n1 1 4\n1 3 1 2 3\n", std::nullopt);
  EXPECT_EQ(rail_like.line, 2);
  EXPECT_EQ(rail_like.reason, "row 4 is outside 1..3 (read as rail)");
  TextReadError const scp_like = refusal("2 3\nabc 2 1.5\n2\n1 3\n2\n2 3\n", std::nullopt);
  EXPECT_EQ(scp_like.line, 2);
  EXPECT_EQ(scp_like.reason, "cost 'abc' is not a number (read as scp)");
}

TEST(text_reader, inference_beyond_the_start_agrees_with_reading_in_full) {
  // 6000 lines "1 1 r": the SCP reader also takes it when its one row lists every field
  // after the costs, which the first cost after them can be made to say.
  std::int64_t const n = 6000;
  std::string rail = long_rail(1, n, 1);
  // Body fields are 3 per line: field n starts line n / 3 (a cost when n % 3 == 0).
  ASSERT_EQ(n % 3, 0);
  // The body has 18000 fields, of which the SCP reader takes the first 6000 as costs and the next
  // as the count of the only row. That leaves 18000 - 6000 - 1 = 11999 fields for the row to list.
  std::int64_t const total = 3 * n;
  std::string const head = fmt::format("1 {}\n", n);
  // Starts at the first column line and skips 2000 lines of three fields, so `at` ends on the
  // first character of the line that holds field 6000.
  std::size_t at = head.size();
  for (std::int64_t j = 0; j < n / 3; ++j) at = rail.find('\n', at) + 1;
  std::string scp_too = rail;
  // The single digit "1" becomes "11999". For RAIL that field is the cost of one column, so it
  // still accepts the text, and for SCP it is now the right count.
  scp_too.replace(at, 1, std::to_string(total - n - 1));
  ASSERT_EQ(cft::read_text(scp_too, TextFormat::scp).nrows, 1);
  // The text has 7 + 36000 + 4 = 36011 bytes. This guards the purpose of the test: if the text
  // shrank below 16384 bytes, it would no longer be a long one.
  ASSERT_GT(scp_too.size(), std::size_t{1} << 14);
  // CVRP is not among the takers because its rows are 0-based: with a single row only 0 is valid,
  // and each line names row 1.
  TextReadError const alike = refusal(scp_too, std::nullopt);
  EXPECT_EQ(alike.kind, TextReadError::Kind::ambiguous);
  EXPECT_EQ(alike.reason, "rail and scp");
  EXPECT_EQ(cft::infer_and_read(scp_too, TextFormat::scp).format, TextFormat::scp);
  EXPECT_EQ(cft::infer_and_read(scp_too, TextFormat::rail).format, TextFormat::rail);
  // The same text with one field more: SCP refuses, RAIL alone takes it.
  EXPECT_EQ(cft::infer_and_read(rail, std::nullopt).format, TextFormat::rail);

  // Rows 1..3 of 4 and bounds (the counts) not below the costs: CVRP reads it as well.
  std::string const cvrp_too = long_rail(4, n, 1).replace(0, 1, "5");
  // Raising the declared rows from 4 to 5 makes row 4 valid under 0-based numbering, and the count
  // 1 passes as a bound for the cost 1. RAIL accepts the extra row although no column covers it.
  TextReadError const cvrp_alike = refusal(cvrp_too, std::nullopt);
  EXPECT_EQ(cvrp_alike.kind, TextReadError::Kind::ambiguous);
  EXPECT_EQ(cvrp_alike.reason, "rail and cvrp");

  // A fault in the last line is found there, and named after the reader that got furthest.
  std::string broken = long_rail(3, n, 2);
  // The text ends in "2 1 3" and a line feed, so the second character from the end is the row
  // number. The cost 2 matters: CVRP would read the following 1 as a bound below the cost and
  // refuse the text at its first column, leaving RAIL as the reader that comes furthest.
  broken.replace(broken.size() - 2, 1, "x");
  TextReadError const late = refusal(broken, std::nullopt);
  EXPECT_EQ(late.line, n + 1);
  EXPECT_EQ(late.reason, "row 'x' is not an integer (read as rail)");

  // An SCP text beyond the start.
  std::string scp = fmt::format("2 {}\n", n);
  // Each cost gets its own line, then row 1 lists all 6000 columns and row 2 lists column 1 alone.
  // That gives the 6001 entries checked below.
  for (std::int64_t j = 0; j < n; ++j) scp += "1\n";
  scp += fmt::format("{}\n", n);
  for (std::int64_t j = 1; j <= n; ++j) scp += fmt::format("{} ", j);
  scp += "\n1\n1\n";
  TextInstance const read = cft::infer_and_read(scp, std::nullopt);
  EXPECT_EQ(read.format, TextFormat::scp);
  EXPECT_EQ(read.idxs.size(), static_cast<std::size_t>(n) + 1);
}

TEST(text_reader, inference_gives_the_same_from_any_start) {
  // Small starts send these short texts down the paths of long ones: readers left
  // undecided, run in full or followed on the RAIL reader's fields.
  std::vector<std::string> const texts = {
      "3 1\n1 1 1\n",
      "3 2\n1 2 1 2\n1 1 x\n",
      "2 3\n4 1 1\n2 1 2\n1.5 2 2 1\n",
      "2 3\n4 2 1.5\n2\n1 3\n2\n2 3\n",
      "2 3\n4 4 0\n2 2 1\n1.5 1.5 1 0\n2 0 2\n",
      "1 3\n1 1 1\n5 1 1\n1 1 1\n",  // RAIL, and SCP: costs 1 1 1, one row of 5 columns
      "ROWS\n N o\n G c\nCOLUMNS\n x o 1 c 1\nRHS\n r c 1\nENDATA\njunk\n",
  };
  // Folds both results into one string, the format name or the kind, line and reason of the
  // refusal. A single comparison then also catches a start that turns a success into a refusal or
  // changes the line reported.
  auto const outcome = [](std::string const& text, std::size_t start) -> std::string {
    try {
      return cft::format_name(cft::infer_and_read(text, std::nullopt, start).format);
    } catch (TextReadError const& e) {
      return std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.line) + " " +
             e.reason;
    }
  };
  for (auto const& text : texts) {
    SCOPED_TRACE(text);
    // A start as long as the text shows inference everything at once, which serves as the
    // reference for the shorter starts. Those cut the texts inside the size line, inside a later
    // line or, for the shortest texts, not at all.
    std::string const whole = outcome(text, text.size());
    for (std::size_t const start : {0, 1, 5, 12, 20}) EXPECT_EQ(outcome(text, start), whole);
  }
  // Makes sure that the tie in the table really is one, as the loop only compares outcomes with
  // each other. The 2 is the numeric value of the kind, so reordering that enumeration changes
  // this string, and a tie belongs to no line, hence the 0. SCP reads costs 1 1 1 and one row
  // listing column 1 five times; RAIL reads three columns of row 1.
  EXPECT_EQ(outcome(texts[5], texts[5].size()), "2 0 rail and scp");  // ambiguous
}
