// Line reading through one reused buffer, number conversion with range checks and
// exact error texts, the size line and field splitting. O(bytes read); allocates only
// to grow the buffer for a long line and to build messages. Checked by line_reader_test.cpp.

#include "cft/io/line_reader.hpp"

#include <fmt/format.h>
#include <locale.h>  // newlocale, strtold_l

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cft {

namespace {

// Big enough that refills are rare, small enough to stay in cache.
constexpr std::size_t chunk_size = std::size_t{1} << 18;

// The view past the end of a file: empty, NUL-terminated.
constexpr char no_line[] = "";

// Numbers are read with the C locale's decimal point and blanks, whatever the process
// locale is (an embedding program may have set LC_NUMERIC from the user's settings).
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

float TextCursor::parse_float_slow() {
  if (empty()) fail_empty("f");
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
  buffer_.resize(chunk_size);
}

// Moves the unread bytes to the front and reads more after them, growing the buffer
// when one line fills it. Returns false when the file has nothing more.
bool LineReader::refill() {
  if (file_done_) return false;
  std::size_t const unread = filled_ - next_;
  std::memmove(buffer_.data(), buffer_.data() + next_, unread);
  scanned_ -= next_;
  next_ = 0;
  filled_ = unread;
  // One byte stays free for the NUL that ends a last line without a line feed.
  if (buffer_.size() - filled_ < chunk_size / 2) buffer_.resize(buffer_.size() * 2);
  file_.read(buffer_.data() + filled_, static_cast<std::streamsize>(buffer_.size() - filled_ - 1));
  auto const got = static_cast<std::size_t>(file_.gcount());
  filled_ += got;
  // A short read means the end of the file, or a read error, which ends it as well.
  if (!file_) file_done_ = true;
  return got > 0;
}

TextCursor LineReader::next_line() {
  while (true) {
    char* const data = buffer_.data();
    auto* const feed = static_cast<char*>(std::memchr(data + scanned_, '\n', filled_ - scanned_));
    if (feed != nullptr) {
      // The line feed becomes the NUL that ends the stored line, as strtold needs.
      *feed = '\0';
      char* const first = data + next_;
      next_ = scanned_ = static_cast<std::size_t>(feed - data) + 1;
      return trimmed(first, feed);
    }
    scanned_ = filled_;
    if (!refill()) break;
  }
  // A last line without a line feed is a line; after it, and after a last line feed,
  // there is none. Repeating that last line would read a cut file as if it went on.
  if (next_ < filled_) {
    char* const first = buffer_.data() + next_;
    char* const last = buffer_.data() + filled_;
    *last = '\0';
    next_ = scanned_ = filled_;
    return trimmed(first, last);
  }
  at_end_ = true;
  return {no_line, no_line, no_line};
}

TextCursor LineReader::trimmed(char* first, char* last) {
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
