#pragma once
// Text input shared by the instance readers: a file read one trimmed line at a time
// through one reused buffer, cursors that parse numbers out of a line with strict range
// checks, the size line and whitespace splitting. O(length of the line) per call, no
// allocation except for error messages. Checked by line_reader_test.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

namespace detail {
constexpr std::array<bool, 256> blank_table = [] {
  std::array<bool, 256> table{};
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
}  // namespace detail

/// True for the six characters the C locale's isspace accepts, whatever the process locale.
constexpr bool is_blank(char c) { return detail::blank_table[static_cast<unsigned char>(c)]; }

/// A view [begin, end) into a stored line that ends at `line_end`, parsed from the front.
class TextCursor {
 public:
  TextCursor() = default;
  /// Views [begin, end) of a NUL-terminated line that ends at `line_end`; the view must end
  /// at a blank or at `line_end`, as the views of LineReader and split_tokens do.
  TextCursor(char const* begin, char const* end, char const* line_end)
      : begin_(begin), end_(end), line_end_(line_end) {}

  /// Returns true when nothing is left in the view.
  [[nodiscard]] bool empty() const { return begin_ == end_; }
  /// Returns what is left in the view.
  [[nodiscard]] std::string_view view() const {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }
  /// Returns the end of the stored line, up to which error messages quote it.
  [[nodiscard]] char const* line_end() const { return line_end_; }

  /// Reads the next number (RowIdx, ColIdx or float) and moves past it.
  template <typename T>
  T parse();

 private:
  char const* begin_ = nullptr;
  char const* end_ = nullptr;
  char const* line_end_ = nullptr;

  template <typename T>
  T parse_integer(char const* code);
  float parse_float_slow();
  [[noreturn]] void fail_empty(char const* code) const;
  [[noreturn]] void fail_range(char const* code) const;
  [[noreturn]] void fail_invalid(char const* code) const;
};

// Converts as strtoll does in base 10 (blanks, an optional sign, decimal digits), then
// checks the target's range before it checks that a digit was read. Inline: the readers
// call it once per number.
template <typename T>
T TextCursor::parse_integer(char const* code) {
  // Any magnitude this large is out of range for every target; capping the accumulator
  // keeps it from overflowing on arbitrarily long digit runs.
  constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 40;
  if (empty()) fail_empty(code);
  char const* p = begin_;
  while (p != end_ && is_blank(*p)) ++p;
  bool negative = false;
  if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
  char const* const digits = p;
  std::uint64_t magnitude = 0;
  for (; p != end_ && static_cast<unsigned char>(*p - '0') < 10; ++p) {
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
inline RowIdx TextCursor::parse<RowIdx>() {
  return parse_integer<RowIdx>("s");
}

template <>
inline ColIdx TextCursor::parse<ColIdx>() {
  return parse_integer<ColIdx>("i");
}

// Converts as strtold does, refuses NaNs and values beyond the float range, and rounds
// the rest to float. A plain decimal integer of up to 18 digits, which nearly every cost
// in practice is, converts exactly to a 64-bit integer and from there with one rounding
// to the same float as strtold's exact long double; anything else goes to strtold.
template <>
inline float TextCursor::parse<float>() {
  constexpr std::ptrdiff_t exact_digits = 18;
  char const* p = begin_;
  if (p != end_ && *p == ' ') ++p;
  bool const negative = p != end_ && *p == '-';
  if (negative) ++p;
  char const* const digits = p;
  std::int64_t magnitude = 0;
  for (; p != end_ && static_cast<unsigned char>(*p - '0') < 10 && p - digits < exact_digits; ++p)
    magnitude = magnitude * 10 + (*p - '0');
  if (p == digits || (p != end_ && !is_blank(*p))) return parse_float_slow();
  begin_ = p;
  auto const value = static_cast<float>(magnitude);
  return negative ? -value : value;
}

/// A text file read line by line through one reused buffer.
class LineReader {
 public:
  /// Opens `path`; throws std::invalid_argument "Cannot open file {}" when it cannot.
  explicit LineReader(std::string const& path);
  LineReader(LineReader const&) = delete;
  LineReader& operator=(LineReader const&) = delete;

  /// Returns the next line without its blanks; valid until the next call. Past the end
  /// of the file every call returns an empty view.
  TextCursor next_line();
  /// Returns true once next_line has found no line left to read.
  [[nodiscard]] bool at_end() const { return at_end_; }

 private:
  std::ifstream file_;
  std::vector<char> buffer_;  // the unread bytes are buffer_[next_, filled_)
  std::size_t next_ = 0;      // start of the next line
  std::size_t scanned_ = 0;   // buffer_[next_, scanned_) holds no line feed
  std::size_t filled_ = 0;    // end of the bytes read from the file
  bool file_done_ = false;    // the file has no more bytes
  bool at_end_ = false;

  bool refill();
  TextCursor trimmed(char* first, char* last);
};

/// Reads the size line: the row count (a RowIdx) and the column count (32-bit), nothing more.
std::pair<RowIdx, ColIdx> read_instance_size(LineReader& reader);

/// Replaces `tokens` by the whitespace-separated fields of `view`, each a cursor on its own.
void split_tokens(TextCursor view, std::vector<TextCursor>& tokens);
/// Returns the whitespace-separated fields of `view`.
std::vector<TextCursor> split_tokens(TextCursor view);

}  // namespace cft
