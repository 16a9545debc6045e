// Line reading, number conversion and its messages, the size line and field splitting,
// with the float shortcut checked bit for bit against strtold.

#include "cft/io/line_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_util.hpp"

using cft::test::expect_throw_message;
using cft::test::TempFile;

namespace {

// Runs `fn` on the cursor of the first line of a file holding `text`.
template <typename Fn>
void with_line(std::string const& text, Fn&& fn) {
  // The file and the reader outlive the call to fn, as a cursor points at its text and holds no
  // copy of it.
  TempFile const file(text);
  cft::LineReader reader(file.path());
  cft::TextCursor line = reader.next_line();
  fn(line);
}

// The lines of `text` with the C locale's blanks trimmed, written apart from the reader.
std::vector<std::string> expected_lines(std::string const& text) {
  // The range from \t to \r takes in \n, \v and \f as well. Bytes such as 0xa0 fall outside it,
  // whatever the locale.
  auto const blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed opens no further line: for "a\n" the next start is 2, the text's length, and
  // the loop ends with one line.
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    std::size_t b = start;
    std::size_t e = stop;
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    lines.push_back(text.substr(b, e - b));
    start = stop + 1;
  }
  return lines;
}

TEST(line_reader, trims_lines_and_stops_at_the_end) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  // Blanks inside a line stay, so the first line is "a b", and blank lines are returned as empty
  // ones. The last case passes its lengths because the text holds a NUL, at which a plain literal
  // would be cut off.
  const Case cases[] = {
      {"blanks of every kind", " \ta b\v\f \r\n\n \t \r\nlast\n", {"a b", "", "", "last"}},
      {"last line without line feed", "one\n two ", {"one", "two"}},
      {"empty file", "", {}},
      {"only a line feed", "\n", {""}},
      {"bytes that are no blanks",
       std::string("\xa0x\0y\x85\n", 6),
       {std::string("\xa0x\0y\x85", 5)}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile const file(c.text);
    cft::LineReader reader(file.path());
    for (std::string const& line : c.lines) {
      EXPECT_EQ(reader.next_line().view(), line);
      // Handing out the last line does not set at_end(); that takes one more read. A loop that
      // tests at_end() after next_line() therefore handles the last line too.
      EXPECT_FALSE(reader.at_end());
    }
    // Past the end, however often asked: an empty view, never the last line again.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(reader.next_line().empty());
      EXPECT_TRUE(reader.at_end());
    }
  }
}

TEST(line_reader, reads_long_files_and_long_lines_whole) {
  // Lines across every refill of the buffer, and one line longer than the buffer.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 200);
  // Index 15 is the literal's terminating NUL, so NUL bytes turn up inside lines and a reader that
  // stopped at them would fail.
  std::uniform_int_distribution<int> pick(0, 15);
  const char alphabet[] = "ab 1\t\r-9.\v\fxyz0";
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    // The 700000 digits go in front of this line's random part, which makes one line that has to
    // be put together from several reads.
    if (i == 5000) text += std::string(700000, '7');
    for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
    text += '\n';
  }
  // Leading blanks and a missing line feed are tested together at the very end of the input.
  text += "  tail without line feed";
  std::vector<std::string> const lines = expected_lines(text);
  ASSERT_GT(text.size(), 2000000U);  // many times the reader's buffer

  TempFile const file(text);
  cft::LineReader reader(file.path());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A single lost or doubled byte at a refill shifts what follows, so the ASSERT below ends the
    // test at the first bad line.
    cft::TextCursor const line = reader.next_line();
    ASSERT_EQ(line.view(), lines[i]) << "line " << i;
    // The stored line ends right after the view's last blank, with a NUL for strtold.
    ASSERT_EQ(*line.line_end(), '\0') << "line " << i;
  }
  EXPECT_TRUE(reader.next_line().empty());
  EXPECT_TRUE(reader.at_end());
}

TEST(line_reader, refuses_a_file_it_cannot_open) {
  expect_throw_message<std::invalid_argument>(
      [] { cft::LineReader reader("/nonexistent/dir/inst.txt"); },
      "Cannot open file /nonexistent/dir/inst.txt");
}

TEST(text_cursor, parses_numbers_one_after_the_other) {
  with_line("12abc", [](cft::TextCursor& c) {
    EXPECT_EQ(c.parse<cft::ColIdx>(), 12);
    EXPECT_EQ(c.view(), "abc");
  });
  // Integers are read as decimal, so parsing stops at the x. Floats do accept hexadecimal: 0x1p-2
  // further down gives 0.25.
  with_line("0x1A", [](cft::TextCursor& c) {
    EXPECT_EQ(c.parse<cft::ColIdx>(), 0);
    EXPECT_EQ(c.view(), "x1A");
  });
  with_line("-32768 +32767\t\v7 -0", [](cft::TextCursor& c) {
    EXPECT_EQ(c.parse<cft::RowIdx>(), -32768);
    EXPECT_EQ(c.parse<cft::RowIdx>(), 32767);
    EXPECT_EQ(c.parse<cft::RowIdx>(), 7);
    EXPECT_EQ(c.parse<cft::RowIdx>(), 0);
    EXPECT_TRUE(c.empty());
  });
  // Leading zeros do not count towards the range, however many there are.
  with_line("-2147483648 2147483647 000000000000000000000000042", [](cft::TextCursor& c) {
    // Written as a difference because 2147483648 does not fit an int, so negating it would not
    // give an int either.
    EXPECT_EQ(c.parse<cft::ColIdx>(), -2147483647 - 1);
    EXPECT_EQ(c.parse<cft::ColIdx>(), 2147483647);
    EXPECT_EQ(c.parse<cft::ColIdx>(), 42);
    EXPECT_TRUE(c.empty());
  });
  // Too small a magnitude is no failure, so 1e-50 becomes 0. "1.5x" yields 1.5 and leaves the
  // cursor on the x.
  with_line("2.5 1e-50 0x1p-2 -0 3.4e38 1.5x 7", [](cft::TextCursor& c) {
    EXPECT_EQ(c.parse<float>(), 2.5F);
    EXPECT_EQ(c.parse<float>(), 0.0F);
    EXPECT_EQ(c.parse<float>(), 0.25F);
    float const negative_zero = c.parse<float>();
    EXPECT_EQ(negative_zero, 0.0F);
    // The equality above cannot tell -0 from 0, so the sign is checked by itself.
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_EQ(c.parse<float>(), 3.4e38F);
    EXPECT_EQ(c.parse<float>(), 1.5F);
    EXPECT_EQ(c.view(), "x 7");
  });
}

TEST(text_cursor, reports_each_failure_with_the_rest_of_the_line) {
  // Names the type to parse: s for RowIdx, i for ColIdx, f for float, the same letters as in the
  // messages.
  enum class As { s, i, f };
  struct Case {
    const char* what;
    std::string line;
    int skip;  // 32-bit numbers read before the failing parse
    As as;
    bool out_of_range;
    std::string message;
  };
  // A message quotes from the cursor to the end of the raw line, without the line feed. After
  // reading 1 from "1 x" the rest starts with a blank, hence the two blanks after "parsing". If
  // nothing is left, the message ends with the type letter alone. Infinity and nan count as out of
  // range for a float, not as malformed.
  const Case cases[] = {
      {"empty view, 16-bit", "\n", 0, As::s, false, "Invalid argument parsing s"},
      {"empty view, 32-bit", "  \r\n", 0, As::i, false, "Invalid argument parsing i"},
      {"empty view, float", "", 0, As::f, false, "Invalid argument parsing f"},
      {"nothing left after the last number", "5\n", 1, As::i, false, "Invalid argument parsing i"},
      {"letters", "abc\n", 0, As::i, false, "Invalid argument parsing abc (as i)"},
      {"blank and letter after a number, trailing blanks kept", "1 x  \t\r\n", 1, As::i, false,
       "Invalid argument parsing  x  \t\r (as i)"},
      {"sign without digits", "+\n", 0, As::s, false, "Invalid argument parsing + (as s)"},
      {"float sign without digits", "- 3\n", 0, As::f, false,
       "Invalid argument parsing - 3 (as f)"},
      {"lone point", ".\n", 0, As::f, false, "Invalid argument parsing . (as f)"},
      {"16-bit too large, whole line quoted", "40000 10\n", 0, As::s, true,
       "Out of range parsing 40000 10 (as s)"},
      {"16-bit too small", "-32769\n", 0, As::s, true, "Out of range parsing -32769 (as s)"},
      {"32-bit too large", "2147483648\n", 0, As::i, true,
       "Out of range parsing 2147483648 (as i)"},
      {"beyond 64 bits", "1 -99999999999999999999999\n", 1, As::i, true,
       "Out of range parsing  -99999999999999999999999 (as i)"},
      {"float too large", "1e39\n", 0, As::f, true, "Out of range parsing 1e39 (as f)"},
      {"float too small", "-3.5e38\n", 0, As::f, true, "Out of range parsing -3.5e38 (as f)"},
      {"infinity", "inf\n", 0, As::f, true, "Out of range parsing inf (as f)"},
      {"not a number, range before digits", "nan 1\n", 0, As::f, true,
       "Out of range parsing nan 1 (as f)"},
      {"bytes that are not text", "1 \xff\xfe\n", 1, As::i, false,
       "Invalid argument parsing  \xff\xfe (as i)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    with_line(c.line, [&](cft::TextCursor& line) {
      for (int k = 0; k < c.skip; ++k) line.parse<cft::ColIdx>();
      // Copied after the skipped numbers, so the final check compares with the position just
      // before the failing parse.
      cft::TextCursor const before = line;
      auto const parse = [&] {
        if (c.as == As::s) line.parse<cft::RowIdx>();
        if (c.as == As::i) line.parse<cft::ColIdx>();
        if (c.as == As::f) line.parse<float>();
      };
      if (c.out_of_range)
        expect_throw_message<std::out_of_range>(parse, c.message);
      else
        expect_throw_message<std::invalid_argument>(parse, c.message);
      EXPECT_EQ(line.view(), before.view());  // a failed parse does not move
    });
  }
}

TEST(text_cursor, float_shortcut_matches_strtold) {
  // Plain integers take a shortcut; it must give the float strtold's value rounds to,
  // bit for bit, at the rounding boundaries of float above all.
  std::vector<std::string> numbers = {
      "0", "-0", "16777216", "16777217", "16777218", "16777219", "33554435", "-33554435",
      "9007199254740993", "999999999999999999", "1000000000000000000", "123456789012345678901",
      "00000000000000000000000000016777217",
      // 2^54 + 2^30 + 1: rounded to double first, it would
      // become a tie and round down to 2^54
      "18014399583223809", "-18014399583223809"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // The shift of 0 to 63 bits spreads the values over all lengths; unshifted 64-bit numbers
    // would nearly all have 18 to 20 digits.
    std::string digits = std::to_string(rng() >> (rng() % 64));
    numbers.push_back(i % 2 == 0 ? digits : "-" + digits);
  }
  std::string text;
  for (std::string const& n : numbers) text += n + '\n';
  TempFile const file(text);
  cft::LineReader reader(file.path());
  for (std::string const& n : numbers) {
    cft::TextCursor line = reader.next_line();
    float const got = line.parse<float>();
    // 16777217 lies halfway between the floats 16777216 and 16777218 and goes to the even one,
    // 16777216; 16777219 goes up to 16777220 by the same rule.
    auto const want = static_cast<float>(std::strtold(n.c_str(), nullptr));
    // Comparing bits also tells -0 from 0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << n;
    EXPECT_TRUE(line.empty());
  }
}

TEST(read_instance_size, reads_two_counts_and_nothing_more) {
  {
    TempFile const file("  200 \t 1000 \r\n");
    cft::LineReader reader(file.path());
    EXPECT_EQ(cft::read_instance_size(reader), (std::pair<cft::RowIdx, cft::ColIdx>{200, 1000}));
  }
  struct Case {
    const char* what;
    const char* text;
    bool out_of_range;
    const char* message;
  };
  // An empty first line is not skipped, even with both counts on the second. The row count is read
  // as a 16-bit number, so 40000 fails although a ColIdx could hold it.
  const Case cases[] = {
      {"third number", "200 1000 5\n", false,
       "Invalid file format: too many values in the first line."},
      {"only the row count", "200\n", false, "Invalid argument parsing i"},
      {"empty first line", "\n200 1000\n", false, "Invalid argument parsing s"},
      {"empty file", "", false, "Invalid argument parsing s"},
      {"row count beyond 16 bits", "40000 1000\n", true, "Out of range parsing 40000 1000 (as s)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile const file(c.text);
    cft::LineReader reader(file.path());
    auto const read = [&] { cft::read_instance_size(reader); };
    if (c.out_of_range)
      expect_throw_message<std::out_of_range>(read, c.message);
    else
      expect_throw_message<std::invalid_argument>(read, c.message);
  }
}

TEST(split_tokens, splits_at_blanks_and_quotes_the_rest_of_the_line) {
  with_line(" a  bb\tc\v12x \r\n", [](cft::TextCursor& line) {
    std::vector<cft::TextCursor> tokens = cft::split_tokens(line);
    // The indexing below needs four tokens, so a wrong count has to end the test here.
    ASSERT_EQ(tokens.size(), 4U);
    EXPECT_EQ(tokens[0].view(), "a");
    EXPECT_EQ(tokens[1].view(), "bb");
    EXPECT_EQ(tokens[2].view(), "c");
    EXPECT_EQ(tokens[3].view(), "12x");
    // A token parses on its own but quotes the raw line from where it starts.
    EXPECT_EQ(tokens[3].parse<cft::RowIdx>(), 12);
    EXPECT_EQ(tokens[3].view(), "x");
    // The view of this token is just "bb", yet the message runs on to the end of the raw line,
    // including the trailing blank and \r.
    expect_throw_message<std::invalid_argument>([&] { tokens[1].parse<cft::RowIdx>(); },
                                                "Invalid argument parsing bb\tc\v12x \r (as s)");
  });
  with_line("  \n", [](cft::TextCursor& line) { EXPECT_TRUE(cft::split_tokens(line).empty()); });

  // The reusing form replaces what the list held.
  with_line("x y", [](cft::TextCursor& line) {
    std::vector<cft::TextCursor> tokens = cft::split_tokens(line);
    // With its three pointers all at the line's end the cursor is empty, so the two tokens already
    // in the list have to be cleared and not added to.
    cft::split_tokens(cft::TextCursor(line.line_end(), line.line_end(), line.line_end()), tokens);
    EXPECT_TRUE(tokens.empty());
  });
}

}  // namespace
