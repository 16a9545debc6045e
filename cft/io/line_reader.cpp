#include "cft/io/line_reader.hpp"

#include <fmt/format.h>
#include <locale.h>  // newlocale, strtold_l: numbers are read in the C locale

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace cft {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Any magnitude this large is out of range for every integer target; capping the
// accumulator there keeps it from overflowing on arbitrarily long digit runs.
constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 40;

// Below 10^18 an integer converts exactly into the 64-bit significand of a long double
// and into a signed 64-bit value, so casting it to float rounds once, as strtold's
// result cast to float does.
constexpr int exact_float_digits = 18;

// The decimal point and the blanks of the C locale, whatever the process's locale is
// (Python, for one, adopts the user's LC_CTYPE).
locale_t c_locale() {
  static locale_t const loc = newlocale(LC_ALL_MASK, "C", locale_t{});
  return loc;
}

}  // namespace

void TextCursor::fail_empty(char const* code) const {
  throw std::invalid_argument(fmt::format("Invalid argument parsing {}", code));
}

void TextCursor::fail_range(char const* code) const {
  throw std::out_of_range(
      fmt::format("Out of range parsing {} (as {})",
                  std::string_view(begin_, static_cast<std::size_t>(line_end_ - begin_)), code));
}

void TextCursor::fail_invalid(char const* code) const {
  throw std::invalid_argument(
      fmt::format("Invalid argument parsing {} (as {})",
                  std::string_view(begin_, static_cast<std::size_t>(line_end_ - begin_)), code));
}

// Converts as strtoll does in base 10 (blanks, optional sign, decimal digits), then
// checks the target's range before it checks that a digit was read.
template <typename T>
T TextCursor::parse_integer(char const* code) {
  if (empty()) fail_empty(code);
  char const* p = begin_;
  while (p != end_ && is_blank(*p)) ++p;
  bool negative = false;
  if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
  char const* const digits = p;
  std::uint64_t magnitude = 0;
  for (; p != end_ && is_digit(*p); ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    if (magnitude > magnitude_cap) magnitude = magnitude_cap;
  }
  auto const value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
    fail_range(code);
  if (p == digits) fail_invalid(code);
  begin_ = p;
  return static_cast<T>(value);
}

template <>
RowIdx TextCursor::parse<RowIdx>() {
  return parse_integer<RowIdx>("s");
}

template <>
ColIdx TextCursor::parse<ColIdx>() {
  return parse_integer<ColIdx>("i");
}

// Converts as strtold does, then refuses NaNs and values beyond the float range and
// rounds the rest to float. Plain decimal integers, which make up nearly every cost in
// practice, take a shortcut that gives the same float.
template <>
float TextCursor::parse<float>() {
  if (empty()) fail_empty("f");
  char const* p = begin_;
  while (p != end_ && is_blank(*p)) ++p;
  bool negative = false;
  if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
  char const* const digits = p;
  std::int64_t magnitude = 0;
  for (; p != end_ && is_digit(*p) && p - digits < exact_float_digits; ++p)
    magnitude = magnitude * 10 + (*p - '0');
  bool const plain_integer =
      p != digits && (p == end_ || (!is_digit(*p) && *p != '.' && *p != 'e' && *p != 'E' &&
                                    *p != 'x' && *p != 'X'));
  if (plain_integer) {
    begin_ = p;
    auto const value = static_cast<float>(magnitude);
    return negative ? -value : value;
  }

  // The view ends at a blank or at the line's terminating NUL, so strtold stops inside it.
  char* stop = nullptr;
  long double const value = strtold_l(begin_, &stop, c_locale());
  if (std::isnan(value) || value < -static_cast<long double>(FLT_MAX) ||
      value > static_cast<long double>(FLT_MAX))
    fail_range("f");
  if (stop == begin_) fail_invalid("f");
  begin_ = stop;
  return static_cast<float>(value);
}

LineReader::LineReader(std::string const& path) : file_(path, std::ios::binary) {
  if (!file_.is_open()) throw std::invalid_argument(fmt::format("Cannot open file {}", path));
}

TextCursor LineReader::next_line() {
  // Once the stream has failed or met the end of the file there is no line left. Left
  // to itself, getline would keep the last line in the buffer when it had no final line
  // feed, and a reader would parse it again as if the file went on.
  if (!file_.good() || !std::getline(file_, line_)) {
    at_end_ = true;
    line_.clear();
  }
  char const* const first = line_.data();
  char const* const last = first + line_.size();
  char const* b = first;
  while (b != last && is_blank(*b)) ++b;
  if (b == last) return {last, last, last};
  char const* e = last;
  while (is_blank(e[-1])) --e;
  return {b, e, last};
}

std::pair<RowIdx, ColIdx> read_instance_size(LineReader& reader) {
  TextCursor line = reader.next_line();
  auto const nrows = line.parse<RowIdx>();
  auto const ncols = line.parse<ColIdx>();
  if (!line.empty())
    throw std::invalid_argument("Invalid file format: too many values in the first line.");
  return {nrows, ncols};
}

void split_tokens(TextCursor view, std::vector<TextCursor>& tokens) {
  tokens.clear();
  std::string_view const text = view.view();
  char const* p = text.data();
  char const* const end = p + text.size();
  // Tokens quote the rest of the stored line in messages, as the cursor they came from.
  char const* const line_end = view.line_end();
  while (true) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) return;
    char const* const first = p;
    while (p != end && !is_blank(*p)) ++p;
    tokens.emplace_back(first, p, line_end);
  }
}

std::vector<TextCursor> split_tokens(TextCursor view) {
  std::vector<TextCursor> tokens;
  split_tokens(view, tokens);
  return tokens;
}

}  // namespace cft
