#pragma once
// Text input shared by the instance readers: a file read one trimmed line at a time
// into one reused buffer, cursors that parse numbers out of a line with strict range
// checks, the size line and whitespace splitting. O(length of the line) per call, no
// allocation except for error messages. Checked by line_reader_test.cpp.

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cft/core/sparse_bin_mat.hpp"

namespace cft {

/// True for the six characters the C locale's isspace accepts, whatever the process locale.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// A view [begin, end) into a stored line that ends at `line_end`, parsed from the front.
class TextCursor {
 public:
  TextCursor() = default;
  /// Views [begin, end) of a NUL-terminated line whose last character is before `line_end`.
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
  char const* line_end_ = nullptr;  // messages quote the raw line up to here

  [[noreturn]] void fail_empty(char const* code) const;
  [[noreturn]] void fail_range(char const* code) const;
  [[noreturn]] void fail_invalid(char const* code) const;
  template <typename T>
  T parse_integer(char const* code);
};

template <>
RowIdx TextCursor::parse<RowIdx>();
template <>
ColIdx TextCursor::parse<ColIdx>();
template <>
float TextCursor::parse<float>();

/// A text file read line by line into one reused buffer.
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
  std::string line_;
  bool at_end_ = false;
};

/// Reads the size line: the row count (16-bit) and the column count (32-bit), nothing more.
std::pair<RowIdx, ColIdx> read_instance_size(LineReader& reader);

/// Replaces `tokens` by the whitespace-separated fields of `view`, each a cursor on its own.
void split_tokens(TextCursor view, std::vector<TextCursor>& tokens);
/// Returns the whitespace-separated fields of `view`.
std::vector<TextCursor> split_tokens(TextCursor view);

}  // namespace cft
