#pragma once
// What the tool's readers share: the text's lines and fields, numbers converted as
// Python's int() and float() take them, messages that quote a field as Python would, and
// the steps that turn entries into compressed sparse columns. Each reader lives in a
// file of its own (text_column_lines.cpp for RAIL, CVRP and SCP, text_mps.cpp,
// text_lp.cpp) and inference in text_reader.cpp; none of this is part of the tool's
// interface, text_reader.hpp. O(size of the text) for a reading.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cft/io/line_reader.hpp"
#include "cft/io/text_reader.hpp"

namespace cft::text {

// What a reader that looks at a text's start throws when it reaches the end of that
// start without a fault: the rest of the text decides.
struct Undecided {};

// Throws the plain refusal of a text at `line`.
[[noreturn]] void refuse(std::int64_t line, std::string reason);

// A field quoted as Python's repr() quotes a str, so that messages read alike whichever
// reader wrote them.
std::string quoted(std::string_view field);

// A double as Python's repr() writes it: the shortest digits that read back, with a
// decimal point or an exponent.
std::string float_repr(double value);

enum class Conversion { ok, invalid, out_of_range };

// Converts a field as Python's int() does (an optional sign, decimal digits) into a
// 64-bit integer.
Conversion to_int(std::string_view field, std::int64_t& value);

// Converts a field as Python's float() does: decimal and exponent notation, inf and nan.
// Plain integers of up to 15 digits, nearly every cost, take the short way.
bool to_double(std::string_view field, double& value);

// The lines of a text, split at line feeds; a last line needs no line feed. A reader
// that looks at a text's start throws Undecided where it would find the end.
class Lines {
 public:
  // `whole_bytes`: the size of the whole text, of which `text` may be the start.
  Lines(std::string_view text, bool start_only, std::size_t whole_bytes)
      : next_(text.data()),
        end_(text.data() + text.size()),
        whole_bytes_(whole_bytes),
        start_only_(start_only) {}

  // Returns false past the last line.
  bool next(std::string_view& line) {
    if (next_ == end_) {
      if (start_only_) throw Undecided{};
      return false;
    }
    auto const* feed =
        static_cast<char const*>(std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_)));
    char const* const stop = feed != nullptr ? feed : end_;
    line = {next_, static_cast<std::size_t>(stop - next_)};
    next_ = feed != nullptr ? feed + 1 : end_;
    ++number_;
    return true;
  }
  // The number of the line last returned (0 before the first).
  [[nodiscard]] std::int64_t number() const { return number_; }
  // The line after the last one, where a message about the text's end points.
  [[nodiscard]] std::int64_t end_line() const { return number_ + 1; }
  // Whether the text left holds blanks only (nothing at all when the start ends there).
  [[nodiscard]] bool rest_is_blank() const {
    return !start_only_ && std::all_of(next_, end_, [](char c) { return is_blank(c); });
  }
  // The size of the text left, from which containers are sized.
  [[nodiscard]] std::size_t bytes() const { return static_cast<std::size_t>(end_ - next_); }
  // The size of the whole text, which bounds what a header may declare.
  [[nodiscard]] std::size_t whole_bytes() const { return whole_bytes_; }

 private:
  char const* next_;
  char const* end_;
  std::size_t whole_bytes_;
  std::int64_t number_ = 0;
  bool start_only_;
};

// The blank-separated fields of one line.
class Fields {
 public:
  Fields() = default;
  explicit Fields(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  bool next(std::string_view& field) {
    while (p_ != end_ && is_blank(*p_)) ++p_;
    if (p_ == end_) return false;
    char const* const first = p_;
    while (p_ != end_ && !is_blank(*p_)) ++p_;
    field = {first, static_cast<std::size_t>(p_ - first)};
    return true;
  }
  // What is left of the line.
  [[nodiscard]] std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }
  // Counts the fields left, consuming them.
  std::int64_t count_rest() {
    std::int64_t count = 0;
    for (std::string_view field; next(field);) ++count;
    return count;
  }

 private:
  char const* p_ = nullptr;
  char const* end_ = nullptr;
};

// The fields of a text read as one stream across its lines, each with its line number.
class FieldStream {
 public:
  explicit FieldStream(Lines& lines) : lines_(lines) {}
  bool next(std::string_view& field) {
    while (!fields_.next(field)) {
      std::string_view line;
      if (!lines_.next(line)) return false;
      fields_ = Fields(line);
    }
    return true;
  }
  [[nodiscard]] std::int64_t line() const { return lines_.number(); }
  [[nodiscard]] std::int64_t end_line() const { return lines_.end_line(); }
  // Goes on from where `copy`, a copy of this stream, has come.
  void resume(FieldStream const& copy) { fields_ = copy.fields_; }

 private:
  Lines& lines_;
  Fields fields_;
};

// The field as an integer, else a refusal that names it as `what`.
std::int64_t integer(std::string_view field, std::int64_t line, char const* what);

// The field as an integer in low..high, else a refusal that names it as `what`.
std::int64_t integer_in(std::string_view field, std::int64_t line, char const* what,
                        std::int64_t low, std::int64_t high);

// A field of at most nine plain digits as its value, else -1: the short way of nearly
// every count and index, the checked conversion deciding the rest.
inline std::int64_t plain_digits(std::string_view field) {
  constexpr std::size_t max_digits = 9;
  if (field.empty() || field.size() > max_digits) return -1;
  std::int64_t value = 0;
  for (char const c : field) {
    auto const digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return -1;
    value = value * 10 + static_cast<std::int64_t>(digit);
  }
  return value;
}

// The field as a number, else a refusal that names it as `what`.
double number(std::string_view field, std::int64_t line, char const* what);

// Refuses a cost that is not finite or is negative.
void check_cost(double cost, std::int64_t line);

// The text with its ASCII letters in upper case (MPS keywords) or in lower case (LP).
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// The names of a model's rows and columns and their numbers, looked up by a view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, std::int64_t, NameHash, std::equal_to<>>;

// Fills the column lists of `out` (one per cost) from entries given as (column, row) in
// file order: grouped by column, each column's rows in the order given.
void group_by_column(std::vector<std::int64_t> const& entry_cols,
                     std::vector<std::int32_t> const& entry_rows, TextInstance& out);

// Drops, within each list, the entries that repeat an earlier one of that list, keeping
// the order of the rest: a row listed twice in a column covers it once. One stamp per
// possible entry when that is affordable, else a sort per list.
template <typename T>
void drop_repeats(std::vector<std::int64_t>& begs, std::vector<T>& idxs, std::int64_t domain) {
  constexpr std::int64_t max_stamps = std::int64_t{1} << 24;
  std::size_t const lists = begs.size() - 1;
  std::size_t out = 0;
  std::size_t start = 0;
  if (domain <= max_stamps) {
    std::vector<std::int64_t> stamp(static_cast<std::size_t>(domain), -1);
    for (std::size_t j = 0; j < lists; ++j) {
      auto const end = static_cast<std::size_t>(begs[j + 1]);
      for (std::size_t k = start; k < end; ++k) {
        auto& seen = stamp[static_cast<std::size_t>(idxs[k])];
        if (seen == static_cast<std::int64_t>(j)) continue;
        seen = static_cast<std::int64_t>(j);
        idxs[out++] = idxs[k];
      }
      start = end;
      begs[j + 1] = static_cast<std::int64_t>(out);
    }
  } else {
    std::vector<T> sorted;
    for (std::size_t j = 0; j < lists; ++j) {
      auto const end = static_cast<std::size_t>(begs[j + 1]);
      sorted.assign(idxs.begin() + static_cast<std::ptrdiff_t>(start),
                    idxs.begin() + static_cast<std::ptrdiff_t>(end));
      std::sort(sorted.begin(), sorted.end());
      bool const repeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
      std::unordered_set<T> seen;
      for (std::size_t k = start; k < end; ++k)
        if (!repeats || seen.insert(idxs[k]).second) idxs[out++] = idxs[k];
      start = end;
      begs[j + 1] = static_cast<std::int64_t>(out);
    }
  }
  idxs.resize(out);
}

}  // namespace cft::text
