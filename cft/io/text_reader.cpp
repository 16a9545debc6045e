// The tool's readers over text in memory: lines split at line feeds, fields at the six
// C blanks, numbers converted as Python's int() and float() take them, and every fault
// reported at its line as "what was expected, what was found". LP, which the module does
// not read, has its grammar here rather than in grammar.hpp. Inference runs the other
// readers over the first 16 KiB, the RAIL reader and the readers that the start did not
// refute over the whole text. O(size of the text) per reader run.

#include "cft/io/text_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

using Kind = TextReadError::Kind;

// What a reader that looks at a text's start throws when it reaches the end of that
// start without a fault: the rest of the text decides.
struct Undecided {};

[[noreturn]] void refuse(std::int64_t line, std::string reason) {
  throw TextReadError(Kind::refused, line, std::move(reason));
}

// A field quoted as Python's repr() quotes a str, so that messages read alike whichever
// reader wrote them.
std::string quoted(std::string_view field) {
  bool const has_single = field.find('\'') != std::string_view::npos;
  bool const has_double = field.find('"') != std::string_view::npos;
  char const quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char const c : field) {
    auto const u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (u < 0x20 || (u >= 0x7f && u <= 0xa0) || u == 0xad) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// A double as Python's repr() writes it: the shortest digits that read back, with a
// decimal point or an exponent.
std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

enum class Conversion { ok, invalid, out_of_range };

// Converts a field as Python's int() does (an optional sign, decimal digits) into a
// 64-bit integer.
Conversion to_int(std::string_view field, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) negative = field[i++] == '-';
  if (i == field.size()) return Conversion::invalid;
  // Up to 18 digits cannot leave the range: no check per digit.
  constexpr std::size_t safe_digits = 18;
  if (field.size() - i <= safe_digits) {
    std::int64_t whole = 0;
    for (; i < field.size(); ++i) {
      auto const digit = static_cast<unsigned>(static_cast<unsigned char>(field[i]) - '0');
      if (digit > 9) return Conversion::invalid;
      whole = whole * 10 + static_cast<std::int64_t>(digit);
    }
    value = negative ? -whole : whole;
    return Conversion::ok;
  }
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // |INT64_MIN|
  std::uint64_t magnitude = 0;
  bool over = false;
  for (; i < field.size(); ++i) {
    auto const digit = static_cast<unsigned>(static_cast<unsigned char>(field[i]) - '0');
    if (digit > 9) return Conversion::invalid;
    if (magnitude > (limit - digit) / 10) over = true;
    if (!over) magnitude = magnitude * 10 + digit;
  }
  if (over || magnitude > limit - (negative ? 0 : 1)) return Conversion::out_of_range;
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return Conversion::ok;
}

// Converts a field as Python's float() does: decimal and exponent notation, inf and nan.
// Plain integers of up to 15 digits, nearly every cost, take the short way.
bool to_double(std::string_view field, double& value) {
  constexpr std::size_t exact_digits = 15;
  if (!field.empty() && field.size() <= exact_digits) {
    std::int64_t whole = 0;
    std::size_t i = 0;
    for (; i < field.size(); ++i) {
      auto const digit = static_cast<unsigned>(static_cast<unsigned char>(field[i]) - '0');
      if (digit > 9) break;
      whole = whole * 10 + digit;
    }
    if (i == field.size()) {
      value = static_cast<double>(whole);
      return true;
    }
  }
  std::string_view rest = field;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest[0] == '+' || rest[0] == '-') return false;
  double magnitude = 0.0;
  auto const [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  if (end != rest.data() + rest.size()) return false;
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: Python gives inf, or 0 for an underflow.
    auto const e = rest.find_first_of("eE");
    bool const big = e == std::string_view::npos || rest[e + 1] != '-';
    magnitude = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc{}) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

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

std::int64_t integer(std::string_view field, std::int64_t line, char const* what) {
  std::int64_t value = 0;
  switch (to_int(field, value)) {
    case Conversion::ok:
      return value;
    case Conversion::invalid:
      refuse(line, fmt::format("{} {} is not an integer", what, quoted(field)));
    case Conversion::out_of_range:
      break;
  }
  refuse(line, fmt::format("{} {} is out of range", what, quoted(field)));
}

std::int64_t integer_in(std::string_view field, std::int64_t line, char const* what,
                        std::int64_t low, std::int64_t high) {
  std::int64_t const value = integer(field, line, what);
  if (value < low || value > high)
    refuse(line, fmt::format("{} {} is outside {}..{}", what, value, low, high));
  return value;
}

// A field of at most nine plain digits as its value, else -1: the short way of nearly
// every count and index, the checked conversion deciding the rest.
std::int64_t plain_digits(std::string_view field) {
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

double number(std::string_view field, std::int64_t line, char const* what) {
  double value = 0.0;
  if (!to_double(field, value))
    refuse(line, fmt::format("{} {} is not a number", what, quoted(field)));
  return value;
}

void check_cost(double cost, std::int64_t line) {
  if (!std::isfinite(cost) || cost < 0)
    refuse(line, fmt::format("cost {} must be finite and non-negative", float_repr(cost)));
}

// The most rows for which a column line reader keeps a mark per row to drop repeats.
constexpr std::int64_t max_marks = std::int64_t{1} << 24;

// Fills the column lists of `out` (one per cost) from entries given as (column, row) in
// file order: grouped by column, each column's rows in the order given.
void group_by_column(std::vector<std::int64_t> const& entry_cols,
                     std::vector<std::int32_t> const& entry_rows, TextInstance& out) {
  std::size_t const ncols = out.costs.size();
  out.begs.assign(ncols + 1, 0);
  for (std::int64_t const j : entry_cols) ++out.begs[static_cast<std::size_t>(j) + 1];
  for (std::size_t j = 0; j < ncols; ++j) out.begs[j + 1] += out.begs[j];
  std::vector<std::int64_t> next(out.begs.begin(), out.begs.end() - 1);
  out.idxs.resize(entry_cols.size());
  for (std::size_t e = 0; e < entry_cols.size(); ++e) {
    auto const j = static_cast<std::size_t>(entry_cols[e]);
    out.idxs[static_cast<std::size_t>(next[j]++)] = entry_rows[e];
  }
}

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

// The first line: the numbers of rows and columns, which must fit the text's size
// before anything is sized by them. Fields are parted by a blank or a line feed, so a
// text of B bytes holds at most (B + 1) / 2 fields: no more rows can be covered, each
// covered row needing a field of its own (a row that no column covers is refused
// anyway), and no more columns can be written than (B + 1) / `column_bytes`, the least a
// column takes with what parts it from the next.
std::pair<std::int64_t, std::int64_t> read_size_line(Lines& lines, std::int64_t column_bytes) {
  std::string_view line;
  bool const any = lines.next(line);
  std::array<std::string_view, 2> fields;
  if (any && line.substr(0, 3) == "\xef\xbb\xbf")
    refuse(1, "the file starts with a UTF-8 byte-order mark; save it without one");
  Fields f(any ? line : std::string_view{});
  std::int64_t count = 0;
  for (std::string_view field; f.next(field); ++count)
    if (count < 2) fields[static_cast<std::size_t>(count)] = field;
  if (count != 2) {
    if (!any || (count == 0 && lines.rest_is_blank()))
      refuse(1, "the file is empty; the first line must hold the numbers of rows and columns");
    if (count == 0)
      refuse(1, "the first line is blank; it must hold the numbers of rows and columns");
    if (count > 2)
      refuse(1, fmt::format("the first line holds {} fields; it must hold only the numbers of "
                            "rows and columns, on a line of their own",
                            count));
    refuse(1, "the first line must hold the numbers of rows and columns");
  }
  std::int64_t const m = integer(fields[0], 1, "size");
  std::int64_t const n = integer(fields[1], 1, "size");
  if (m < 0 || n < 0)
    refuse(1, fmt::format("the numbers of rows and columns cannot be negative ({} {})", m, n));
  if ((m > 0 || n > 0) && lines.rest_is_blank())
    refuse(1, fmt::format("the file holds only its first line, which declares {} rows and {} "
                          "columns",
                          m, n));
  if (m > max_text_rows) {
    TextReadError error(Kind::too_many_rows, 1, "too many rows");
    error.rows = m;
    throw error;
  }
  auto const bytes = static_cast<std::int64_t>(lines.whole_bytes());
  if (std::int64_t const most = (bytes + 1) / 2; m > most)
    refuse(1, fmt::format("declares {} rows but a file of {} bytes can cover at most {}", m, bytes,
                          most));
  if (std::int64_t const most = (bytes + 1) / column_bytes; n > most)
    refuse(1, fmt::format("declares {} columns but a file of {} bytes can hold at most {}", n,
                          bytes, most));
  return {m, n};
}

// Room for `count` items, but never more than the text could describe.
template <typename T>
void reserve(std::vector<T>& v, std::int64_t count, std::size_t text_bytes) {
  v.reserve(std::min(static_cast<std::size_t>(count), text_bytes / 2 + 1));
}

// Appends the fields of `rest` as 0-based rows when each is a plain number of at most
// nine digits in low..high, as nearly every field is, in one scan, leaving out a row
// that `seen` (when given) already marks for column `j` and counting each row kept in
// `counts` (when given); otherwise appends, marks and counts nothing and returns -1,
// and the checked path decides. Returns the count of fields.
std::int64_t append_plain_rows(std::string_view rest, std::int64_t low, std::int64_t high,
                               std::int64_t* seen, std::int64_t* counts, std::int64_t j,
                               std::vector<std::int32_t>& idxs) {
  constexpr std::ptrdiff_t max_digits = 9;
  std::size_t const start = idxs.size();
  std::int64_t listed = 0;
  char const* p = rest.data();
  char const* const end = p + rest.size();
  while (true) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) break;
    char const* const digits = p;
    // Unsigned, so that a run of more digits than a number takes wraps harmlessly before
    // its length refuses it.
    std::uint64_t value = 0;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p)
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    auto const r = static_cast<std::int64_t>(value);
    if (p == digits || p - digits > max_digits || (p != end && !is_blank(*p)) || r < low ||
        r > high) {
      // The rows kept so far lose their marks, which would otherwise make the checked
      // path take them for repeats.
      for (std::size_t k = start; k < idxs.size(); ++k) {
        auto const kept = static_cast<std::size_t>(idxs[k]);
        if (seen != nullptr) seen[kept] = -1;
        if (counts != nullptr) --counts[kept];
      }
      idxs.resize(start);
      return -1;
    }
    ++listed;
    auto const row = static_cast<std::int32_t>(r - low);
    if (seen != nullptr) {
      if (seen[row] == j) continue;
      seen[row] = j;
    }
    if (counts != nullptr) ++counts[row];
    idxs.push_back(row);
  }
  return listed;
}

// What inference needs of a RAIL text to follow the SCP reader over the same fields
// without reading them again: which column lines' costs are not written as integers,
// and the rows as listed of the lines that list a row twice (the others list the
// instance's own rows, their count the declared one).
struct RailFields {
  static constexpr std::int64_t no_integer = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> fraction_costs;  // the lines, ascending, whose cost is no integer
  // The lines, ascending, whose cost or count is no column of 1..n.
  std::vector<std::int64_t> bad_heads;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> listed_rows;
  bool lists_last_row = false;    // whether some column lists row m
  bool count_below_cost = false;  // whether some line lists fewer rows than its cost
};

// True for a field that Python's int() takes: an optional sign, then decimal digits.
bool is_integer_text(std::string_view field) {
  std::size_t i = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
  if (i == field.size()) return false;
  for (; i < field.size(); ++i)
    if (static_cast<unsigned char>(field[i] - '0') > 9) return false;
  return true;
}

// The count of rows that line j of a RAIL reading lists, repeats included.
std::int64_t listed_count(TextInstance const& rail, RailFields const& fields, std::int64_t j) {
  if (!fields.listed_rows.empty())
    if (auto const it = fields.listed_rows.find(j); it != fields.listed_rows.end())
      return static_cast<std::int64_t>(it->second.size());
  auto const u = static_cast<std::size_t>(j);
  return rail.begs[u + 1] - rail.begs[u];
}

// The tool's rules for the column-line formats, RAIL (second number the row count, rows
// from 1) and CVRP (second number a bound not below the cost, rows from 0, then a line
// of starting columns): every field checked, a row listed twice in a column kept once,
// nothing but blank lines after the columns.
class ToolColumnLines {
 public:
  struct Size {
    std::int64_t m;
    std::int64_t n;
  };
  struct Line {
    Fields fields;
    std::int64_t at = 0;
  };
  struct Head {
    double cost;
    std::int64_t declared;  // RAIL: the rows the line declares
    std::string_view cost_field;
    bool whole_cost;  // the cost is written as plain digits
  };

  ToolColumnLines(Lines& lines, TextFormat format, RailFields* fields_out)
      : lines_(lines), rail_(format == TextFormat::rail), fields_out_(fields_out) {
    out_.format = format;
    out_.row_base = rail_ ? 1 : 0;
  }

  Size size_line() {
    // A column line holds two fields and a blank at least, and a line feed but the last.
    auto const [m, n] = read_size_line(lines_, 4);
    return {m, n};
  }

  void begin_columns(Size size) {
    m_ = size.m;
    n_ = size.n;
    out_.nrows = m_;
    reserve(out_.costs, n_, lines_.bytes());
    reserve(out_.begs, n_ + 1, lines_.bytes());
    // Every row takes at least two bytes: its digit and a blank.
    out_.idxs.reserve(lines_.bytes() / 2 + 1);
    // One mark per row, the last column that listed it; for a text of very many rows the
    // repeats are dropped afterwards instead.
    marks_.assign(static_cast<std::size_t>(m_ <= max_marks ? m_ : 0), -1);
    seen_ = m_ <= max_marks ? marks_.data() : nullptr;
    // With the marks, each row's count of columns comes for free.
    out_.row_counts.assign(marks_.size(), 0);
    counts_ = seen_ != nullptr ? out_.row_counts.data() : nullptr;
    low_ = rail_ ? 1 : 0;
    high_ = rail_ ? m_ : m_ - 1;
  }

  Line column_line(std::int64_t j) {
    std::string_view line;
    if (!lines_.next(line))
      refuse(lines_.end_line(), fmt::format("the file ends after {} of {} columns", j, n_));
    return {Fields(line), lines_.number()};
  }

  Head column_head(Line& line, std::int64_t /*j*/) {
    std::string_view cost_field;
    std::string_view second;
    if (!line.fields.next(cost_field) || !line.fields.next(second))
      refuse(line.at, rail_ ? "a column line needs a cost and a count of rows"
                            : "a column line needs a cost and a cost bound");
    // Nearly every cost and count is a plain integer, which needs no further check.
    std::int64_t const whole = plain_digits(cost_field);
    double const cost =
        whole >= 0 ? static_cast<double>(whole) : number(cost_field, line.at, "cost");
    std::int64_t declared = 0;
    if (rail_) {
      declared = plain_digits(second);
      if (declared < 0) declared = integer(second, line.at, "row count");
    } else {
      double const bound = number(second, line.at, "cost bound");
      if (bound < cost)
        refuse(line.at, fmt::format("the cost bound {} is below the cost {}", float_repr(bound),
                                    float_repr(cost)));
    }
    if (whole < 0) check_cost(cost, line.at);
    return {cost, declared, cost_field, whole >= 0};
  }

  void column_rows(Line& line, Head const& head, std::int64_t j) {
    std::int64_t const at = line.at;
    Fields& fields = line.fields;
    auto const start = static_cast<std::int64_t>(out_.idxs.size());
    std::int64_t listed =
        append_plain_rows(fields.rest(), low_, high_, seen_, counts_, j, out_.idxs);
    if (listed < 0) {
      listed = 0;
      for (std::string_view field; fields.next(field); ++listed) {
        std::int64_t r = 0;
        if (to_int(field, r) != Conversion::ok || r < low_ || r > high_) {
          // A wrong count of rows is the line's first fault, whatever the fields hold.
          std::int64_t const total = listed + 1 + fields.count_rest();
          if (rail_ && total != head.declared)
            refuse(at,
                   fmt::format("the column declares {} rows but lists {}", head.declared, total));
          integer_in(field, at, "row", low_, high_);
        }
        out_.idxs.push_back(static_cast<std::int32_t>(r - low_));
      }
      if (seen_ != nullptr) {
        // The checked path keeps every field; drop the repeats of this line here.
        auto const first = out_.idxs.begin() + start;
        if (fields_out_ != nullptr) listed_rows_.assign(first, out_.idxs.end());
        auto kept = first;
        for (auto it = first; it != out_.idxs.end(); ++it)
          if (seen_[*it] != j) {
            seen_[*it] = j;
            ++counts_[*it];
            *kept++ = *it;
          }
        out_.idxs.erase(kept, out_.idxs.end());
      }
    }
    if (rail_ && listed != head.declared)
      refuse(at, fmt::format("the column declares {} rows but lists {}", head.declared, listed));
    if (fields_out_ != nullptr) keep_fields(fields, head, j, start, listed);
    out_.begs.push_back(static_cast<std::int64_t>(out_.idxs.size()));
    out_.costs.push_back(head.cost);
  }

  void after_columns() {
    if (seen_ == nullptr && fields_out_ == nullptr) drop_repeats(out_.begs, out_.idxs, m_);
    if (fields_out_ != nullptr && m_ > 0) {
      auto const last = static_cast<std::int32_t>(m_ - 1);
      fields_out_->lists_last_row =
          seen_ != nullptr ? seen_[last] != -1
                           : std::find(out_.idxs.begin(), out_.idxs.end(), last) != out_.idxs.end();
    }
    out_.has_init = !rail_;  // a missing line of starting columns holds none
    std::string_view line;
    if (!rail_ && lines_.next(line)) {
      out_.init_line = lines_.number();
      Fields fields(line);
      for (std::string_view field; fields.next(field);)
        out_.init.push_back(integer_in(field, lines_.number(), "starting column", 0, n_ - 1));
    }
    while (lines_.next(line)) {
      Fields fields(line);
      if (std::string_view field; fields.next(field))
        refuse(lines_.number(), rail_ ? fmt::format("unexpected text after the {} columns", n_)
                                      : "unexpected text after the line of starting columns");
    }
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  bool rail_;
  RailFields* fields_out_;
  TextInstance out_;
  std::int64_t m_ = 0;
  std::int64_t n_ = 0;
  std::int64_t low_ = 0;
  std::int64_t high_ = 0;
  std::vector<std::int64_t> marks_;
  std::int64_t* seen_ = nullptr;
  std::int64_t* counts_ = nullptr;
  std::vector<std::int32_t> listed_rows_;

  // What inference keeps of line j: whether its cost is no integer, and its rows as
  // listed when the line lists a row twice.
  void keep_fields(Fields const& fields, Head const& head, std::int64_t j, std::int64_t start,
                   std::int64_t listed) {
    bool const fraction = !head.whole_cost && !is_integer_text(head.cost_field);
    if (fraction) fields_out_->fraction_costs.push_back(j);
    if (fraction || !(head.cost >= 1 && head.cost <= static_cast<double>(n_)) || listed < 1 ||
        listed > n_)
      fields_out_->bad_heads.push_back(j);
    if (static_cast<double>(listed) < head.cost) fields_out_->count_below_cost = true;
    if (seen_ != nullptr && static_cast<std::int64_t>(out_.idxs.size()) - start != listed) {
      if (listed_rows_.empty()) {
        // The plain scan dropped the repeats: read the line's rows again as listed.
        Fields again(fields.rest());
        listed_rows_.clear();
        append_plain_rows(again.rest(), low_, high_, nullptr, nullptr, j, listed_rows_);
      }
      fields_out_->listed_rows.emplace(j, std::move(listed_rows_));
    }
    listed_rows_.clear();
  }
};

TextInstance read_column_lines(Lines& lines, TextFormat format, RailFields* fields_out) {
  ToolColumnLines rules(lines, format, fields_out);
  grammar::read_column_lines(rules);
  return std::move(rules.result());
}

// Whether the SCP reader takes the fields of a text that the RAIL reader took, decided
// from what the RAIL reader kept, in O(columns + rows) steps. Both read the same size
// line, and every field of a RAIL column line is a valid SCP cost, so the SCP reader's
// costs always pass; what remains is its walk over the rows: each row's count a
// non-negative integer, then that many columns, integers in 1..n, and no field left.
bool scp_takes_rail_fields(TextInstance const& rail, RailFields const& fields) {
  std::int64_t const m = rail.nrows;
  auto const n = static_cast<std::int64_t>(rail.costs.size());
  // All the body's fields: two per line and the rows each lists, repeats included.
  std::int64_t total = 2 * n + static_cast<std::int64_t>(rail.idxs.size());
  for (auto const& [j, rows] : fields.listed_rows) {
    auto const u = static_cast<std::size_t>(j);
    total += static_cast<std::int64_t>(rows.size()) - (rail.begs[u + 1] - rail.begs[u]);
  }
  // The body's fields: line j (0-based, after the size line) starts at field start[j],
  // known only as far as the walk has come.
  // When no line lists a row twice, start[j] is 2 j + begs[j], read off without the
  // vector.
  bool const as_kept = fields.listed_rows.empty();
  std::vector<std::int64_t> start{0};
  auto const start_of = [&](std::int64_t j) {
    auto const u = static_cast<std::size_t>(j);
    return as_kept ? 2 * j + rail.begs[u] : start[u];
  };
  auto const line_of = [&](std::int64_t field) {
    if (as_kept) {
      // The last line that starts at or before `field` (n past the body).
      std::int64_t low = 0;
      std::int64_t high = n + 1;  // start_of(low) <= field < start_of(high), as if past n
      while (high - low > 1) {
        std::int64_t const mid = low + (high - low) / 2;
        if (start_of(mid) <= field)
          low = mid;
        else
          high = mid;
      }
      return low;
    }
    while (start.back() <= field && static_cast<std::int64_t>(start.size()) <= n) {
      auto const j = static_cast<std::int64_t>(start.size()) - 1;
      start.push_back(start.back() + 2 + listed_count(rail, fields, j));
    }
    return static_cast<std::int64_t>(std::upper_bound(start.begin(), start.end(), field) -
                                     start.begin()) -
           1;
  };
  // A line's count of rows, read off the field offsets of a line the walk has reached.
  auto const count = [&](std::int64_t j) { return start_of(j + 1) - start_of(j) - 2; };
  auto const is_fraction = [&](std::int64_t j) {
    return !fields.fraction_costs.empty() &&
           std::binary_search(fields.fraction_costs.begin(), fields.fraction_costs.end(), j);
  };
  // The integer a field is written as, or no_integer.
  auto const value = [&](std::int64_t j, std::int64_t i) -> std::int64_t {
    if (i == 0) {
      auto const u = static_cast<std::size_t>(j);
      if (is_fraction(j)) return RailFields::no_integer;
      // Beyond 2^53 the double is not the integer written, but any such value is past
      // every bound it meets here (n columns, the fields left).
      constexpr double big = 1e18;
      return rail.costs[u] < big ? static_cast<std::int64_t>(rail.costs[u])
                                 : static_cast<std::int64_t>(big);
    }
    if (i == 1) return count(j);
    if (auto const it = fields.listed_rows.find(j); it != fields.listed_rows.end())
      return std::int64_t{it->second[static_cast<std::size_t>(i - 2)]} + 1;
    auto const k = static_cast<std::size_t>(rail.begs[static_cast<std::size_t>(j)] + i - 2);
    return std::int64_t{rail.idxs[k]} + 1;
  };
  // A field is a valid column when it is an integer in 1..n. With m <= n every row
  // field is one, so a line's fields all are when its cost and count are: counting the
  // lines whose are not judges a run of whole lines at once.
  auto const fields_ok = [&](std::int64_t j, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
      if (i >= 2 && m <= n) break;
      std::int64_t const v = value(j, i);
      if (v == RailFields::no_integer || v < 1 || v > n) return false;
    }
    return true;
  };
  auto const width = [&](std::int64_t j) { return count(j) + 2; };
  if (total < n) return false;  // the text ends within the costs
  // The lines before line j whose cost or count is no valid column, those for which
  // fields_ok(k, 0, 2) fails, as the RAIL reader noted them (an integral cost is a valid
  // column when within 1..n as a double: the integer written below 2^53, else past n).
  auto const bad_lines_before = [&](std::int64_t j) {
    return std::lower_bound(fields.bad_heads.begin(), fields.bad_heads.end(), j) -
           fields.bad_heads.begin();
  };
  std::int64_t at = n;  // the next field, counted from the body's first
  for (std::int64_t r = 0; r < m; ++r) {
    if (at >= total) return false;
    std::int64_t const here = line_of(at);
    std::int64_t const k = value(here, at - start_of(here));
    if (k == RailFields::no_integer || k < 0 || k > total - at - 1) return false;
    // The columns: fields at+1 .. at+k, from line j0 to line j1.
    std::int64_t const first = at + 1;
    std::int64_t const last = at + 1 + k;
    at = last;
    if (first == last) continue;
    std::int64_t const j0 = line_of(first);
    std::int64_t const j1 = line_of(last - 1);
    auto const s0 = start_of(j0);
    auto const s1 = start_of(j1);
    if (j0 == j1) {
      if (!fields_ok(j0, first - s0, last - s0)) return false;
      continue;
    }
    if (!fields_ok(j0, first - s0, width(j0)) || !fields_ok(j1, 0, last - s1)) return false;
    if (m <= n) {
      if (bad_lines_before(j1) != bad_lines_before(j0 + 1)) return false;
    } else {
      for (std::int64_t line = j0 + 1; line < j1; ++line)
        if (!fields_ok(line, 0, width(line))) return false;
    }
  }
  return at == total;
}

// Whether the CVRP reader takes the lines of a text that the RAIL reader took: it reads
// each line's count as the cost bound, which must not be below the cost, and its rows
// from 0, so the RAIL row m is beyond its last; the lines after the columns are blank,
// an empty line of starting columns.
bool cvrp_takes_rail_fields(RailFields const& fields) {
  return !fields.count_below_cost && !fields.lists_last_row;
}

// The tool's rules for SCP: the fields read as one stream across the lines (a row's
// count and its columns may share a line), every field checked, a column listed twice
// in a row kept once, nothing after the last row.
class ToolScp {
 public:
  struct Size {
    std::int64_t m;
    std::int64_t n;
  };

  explicit ToolScp(Lines& lines) : lines_(lines), stream_(lines) {
    out_.format = TextFormat::scp;
    out_.row_base = 1;
  }

  Size size_line() {
    auto const [m, n] = read_size_line(lines_, 2);  // a cost and what parts it from the next
    m_ = m;
    n_ = n;
    out_.nrows = m;
    reserve(out_.costs, n, lines_.bytes());
    reserve(out_.cost_lines, n, lines_.bytes());
    return {m, n};
  }

  void cost(std::int64_t /*j*/) {
    std::string_view field;
    if (!stream_.next(field))
      refuse(stream_.end_line(), fmt::format("the file ends within the {} costs", n_));
    double const cost = number(field, stream_.line(), "cost");
    check_cost(cost, stream_.line());
    out_.costs.push_back(cost);
    out_.cost_lines.push_back(stream_.line());
  }

  void begin_rows(Size /*size*/) {
    entry_cols_.reserve(lines_.bytes() / 2 + 1);  // a column and a blank at least each
    reserve(row_ends_, m_ + 1, lines_.bytes());
  }

  std::int64_t row_count(std::int64_t r) {
    std::string_view field;
    if (!stream_.next(field))
      refuse(stream_.end_line(), fmt::format("the file ends after {} of {} rows", r, m_));
    count_line_ = stream_.line();
    std::int64_t k = plain_digits(field);
    if (k < 0) k = integer(field, count_line_, "row count");
    if (k < 0) refuse(count_line_, fmt::format("row {} declares {} columns", r + 1, k));
    return k;
  }

  void row_columns(std::int64_t r, std::int64_t k) {
    // The stream in a local, which the loop keeps in registers.
    FieldStream stream(stream_);
    for (std::int64_t i = 0; i < k; ++i) {
      std::string_view field;
      if (!stream.next(field))
        refuse(count_line_,
               fmt::format("row {} declares {} columns but the file holds only {} more numbers",
                           r + 1, k, i));
      std::int64_t c = plain_digits(field);
      if (c < 1 || c > n_) c = integer_in(field, stream.line(), "column", 1, n_);
      entry_cols_.push_back(static_cast<std::int32_t>(c - 1));
    }
    stream_.resume(stream);
  }

  void end_row(std::int64_t /*r*/) {
    row_ends_.push_back(static_cast<std::int64_t>(entry_cols_.size()));
  }

  void after_rows() {
    if (std::string_view field; stream_.next(field))
      refuse(stream_.line(), fmt::format("unexpected text after the {} rows", m_));
    drop_repeats(row_ends_, entry_cols_, n_);  // a column listed twice in a row

    // Columns from rows by a counting sort, which keeps each column's rows ascending.
    out_.begs.assign(static_cast<std::size_t>(n_) + 1, 0);
    for (std::int32_t const j : entry_cols_) ++out_.begs[static_cast<std::size_t>(j) + 1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(n_); ++j) out_.begs[j + 1] += out_.begs[j];
    std::vector<std::int64_t> next(out_.begs.begin(), out_.begs.end() - 1);
    out_.idxs.resize(entry_cols_.size());
    std::size_t e = 0;
    for (std::size_t r = 0; r + 1 < row_ends_.size(); ++r)
      for (; e < static_cast<std::size_t>(row_ends_[r + 1]); ++e)
        out_.idxs[static_cast<std::size_t>(next[static_cast<std::size_t>(entry_cols_[e])]++)] =
            static_cast<std::int32_t>(r);
    // The rows as read are the instance's row lists once ordered: kept for whoever builds
    // them, which then needs no transpose of the columns.
    out_.row_begs = std::move(row_ends_);
    out_.row_cols = std::move(entry_cols_);
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  FieldStream stream_;
  TextInstance out_;
  std::int64_t m_ = 0;
  std::int64_t n_ = 0;
  std::int64_t count_line_ = 0;           // the line of the row count last read
  std::vector<std::int32_t> entry_cols_;  // the 0-based column of each entry, row by row
  std::vector<std::int64_t> row_ends_{0};
};

TextInstance read_scp(Lines& lines) {
  ToolScp rules(lines);
  grammar::read_scp(rules);
  return std::move(rules.result());
}

// ---- MPS ------------------------------------------------------------------------------

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, std::int64_t, NameHash, std::equal_to<>>;

bool is_section(std::string_view word) {
  static constexpr std::array<std::string_view, 8> sections{
      "NAME", "ROWS", "COLUMNS", "RHS", "RANGES", "BOUNDS", "ENDATA", "OBJSENSE"};
  return std::find(sections.begin(), sections.end(), word) != sections.end();
}

bool maximises(std::string_view word) {
  std::string const w = upper(word);
  return w == "MAX" || w == "MAXIMIZE";
}

double mps_number(std::string_view field, std::int64_t line) {
  double value = 0.0;
  if (!to_double(field, value)) refuse(line, fmt::format("{} is not a number", quoted(field)));
  if (!std::isfinite(value)) refuse(line, fmt::format("{} is not a finite number", quoted(field)));
  return value;
}

// The pairs (name, value) of an RHS or RANGES line: its first field names the set when
// the count of fields is odd.
std::vector<std::pair<std::string_view, std::string_view>> name_value_pairs(
    std::vector<std::string_view> const& fields) {
  std::size_t const first = fields.size() % 2 == 1 ? 1 : 0;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::size_t i = first; i + 1 < fields.size(); i += 2)
    pairs.emplace_back(fields[i], fields[i + 1]);
  return pairs;
}

void check_bound(std::vector<std::string_view> const& fields, NameMap const& cols,
                 std::int64_t line) {
  std::string const kind = upper(fields[0]);
  std::size_t const rest = fields.size() - 1;
  // The bound set's name is optional: the column is the field before the value.
  bool const takes_value = kind != "FR" && kind != "MI" && kind != "PL" && kind != "BV";
  std::string_view name;
  if (takes_value && rest >= 2)
    name = fields[fields.size() - 2];
  else if (rest >= 1)
    name = fields.back();
  if (cols.find(name) == cols.end())
    refuse(line, fmt::format("the bound names the unknown column {}", quoted(name)));
  double value = 0.0;
  if (takes_value) value = mps_number(fields.back(), line);
  // An upper bound of infinity (PL) changes no cover: costs are non-negative.
  bool const fine = kind == "BV" || kind == "PL" || (kind == "UP" && value == 1.0) ||
                    (kind == "LO" && value == 0.0);
  if (!fine) {
    std::string const shown = takes_value ? fmt::format("{} {:g}", kind, value) : kind;
    refuse(line, fmt::format("column {} has the bound {}; a covering model has 0-1 columns",
                             quoted(name), shown));
  }
}

// The tool's rules for MPS: a covering model in free MPS, G rows with right-hand side 1,
// coefficients 1, non-negative costs, no bounds beyond 0-1. Section names in any case,
// comment lines, integer markers and free rows other than the objective are taken;
// anything else is refused at its row or column. A file without ENDATA is refused as cut
// short; an objective row's right-hand side (a constant) is left out, and columns outside
// the integer markers without a BV bound are read as 0-1, each with a note.
class ToolMps {
 public:
  struct Line {
    std::string_view text;
    std::vector<std::string_view> fields;
    std::int64_t at = 0;
  };

  explicit ToolMps(Lines& lines) : lines_(lines) { out_.format = TextFormat::mps; }

  bool next_line(Line& line, grammar::MpsSection /*open*/) {
    while (lines_.next(line.text)) {
      line.at = lines_.number();
      Fields f(line.text);
      line.fields.clear();
      for (std::string_view field; f.next(field);) line.fields.push_back(field);
      if (!line.fields.empty() && line.text.front() != '*') return true;
    }
    return false;
  }

  bool header(Line const& line, grammar::MpsSection& open) {
    if (is_blank(line.text.front())) return false;
    auto const section = section_of(upper(line.fields[0]));
    if (!section) return false;
    open = *section;
    open_name_ = line.fields[0];
    if (open == grammar::MpsSection::endata) seen_endata_ = true;
    if (open == grammar::MpsSection::rows) seen_rows_ = true;
    if (open == grammar::MpsSection::objsense && line.fields.size() > 1 &&
        maximises(line.fields[1]))
      refuse(line.at, "the model maximises; a covering model minimises");
    return true;
  }

  void before_rows(Line const& line, grammar::MpsSection open) {
    if (open == grammar::MpsSection::none) expect_rows(line, false);
    if (open == grammar::MpsSection::objsense && maximises(line.fields[0]))
      refuse(line.at, "the model maximises; a covering model minimises");
  }

  void row_line(Line const& line) {
    auto const& fields = line.fields;
    if (fields.size() != 2) refuse(line.at, "a row line needs a type and a name");
    std::string const kind = upper(fields[0]);
    std::string_view const name = fields[1];
    if (kind == "N") {
      if (!has_objective_) {
        objective_ = name;
        has_objective_ = true;
      } else {
        free_rows_.emplace(name);
      }
    } else if (kind == "G") {
      if (row_index_.find(name) != row_index_.end())
        refuse(line.at, fmt::format("row {} is declared twice", quoted(name)));
      row_index_.emplace(std::string(name), static_cast<std::int64_t>(out_.row_names.size()));
      out_.row_names.emplace_back(name);
      rhs_.push_back(0.0);
      rhs_lines_.push_back(line.at);
    } else if (kind == "L" || kind == "E") {
      refuse(line.at, fmt::format("row {} is of type {}; a covering model has only G rows",
                                  quoted(name), kind));
    } else {
      refuse(line.at, fmt::format("unknown row type {}", quoted(fields[0])));
    }
  }

  void column_line(Line const& line) {
    expect_rows(line, seen_rows_);
    auto const& fields = line.fields;
    std::int64_t const at = line.at;
    if (fields.size() >= 3) {
      std::string_view marker = fields[1];
      while (!marker.empty() && (marker.front() == '\'' || marker.front() == '"'))
        marker.remove_prefix(1);
      while (!marker.empty() && (marker.back() == '\'' || marker.back() == '"'))
        marker.remove_suffix(1);
      if (upper(marker) == "MARKER") {
        std::string_view kind = fields[2];
        while (!kind.empty() && (kind.front() == '\'' || kind.front() == '"'))
          kind.remove_prefix(1);
        while (!kind.empty() && (kind.back() == '\'' || kind.back() == '"')) kind.remove_suffix(1);
        integer_ = upper(kind) == "INTORG";
        return;
      }
    }
    if (fields.size() != 3 && fields.size() != 5)
      refuse(at, "a column line needs a name and row/value pairs");
    std::string_view const name = fields[0];
    auto [it, added] =
        col_index_.try_emplace(std::string(name), static_cast<std::int64_t>(out_.costs.size()));
    if (added) {
      out_.costs.push_back(0.0);
      out_.cost_lines.push_back(at);
      integer_cols_.push_back(integer_);
    }
    auto const j = static_cast<std::size_t>(it->second);
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
      std::string_view const row = fields[i];
      double const value = mps_number(fields[i + 1], at);
      if (has_objective_ && row == objective_) {
        if (value < 0)
          refuse(at, fmt::format("column {} has cost {}; a covering model has non-negative costs",
                                 quoted(name), fields[i + 1]));
        out_.costs[j] = value;
        out_.cost_lines[j] = at;
      } else if (free_rows_.find(row) != free_rows_.end()) {
        continue;
      } else if (auto const r = row_index_.find(row); r != row_index_.end()) {
        if (value != 1.0)
          refuse(at, fmt::format("column {} has coefficient {} in row {}; a covering model "
                                 "has only coefficients 1",
                                 quoted(name), fields[i + 1], quoted(row)));
        entry_cols_.push_back(static_cast<std::int64_t>(j));
        entry_rows_.push_back(static_cast<std::int32_t>(r->second));
      } else {
        refuse(at, fmt::format("column {} names the unknown row {}", quoted(name), quoted(row)));
      }
    }
  }

  void rhs_line(Line const& line) {
    expect_rows(line, seen_rows_);
    for (auto const& [row, value_field] : name_value_pairs(line.fields)) {
      double const value = mps_number(value_field, line.at);
      if (auto const r = row_index_.find(row); r != row_index_.end()) {
        rhs_[static_cast<std::size_t>(r->second)] = value;
        rhs_lines_[static_cast<std::size_t>(r->second)] = line.at;
      } else if (has_objective_ && row == objective_) {
        if (value != 0.0 && constant_line_ == 0) {
          constant_line_ = line.at;
          constant_ = value;
        }
      } else if (free_rows_.find(row) == free_rows_.end()) {
        refuse(line.at, fmt::format("the right-hand side names the unknown row {}", quoted(row)));
      }
    }
  }

  void range_line(Line const& line) {
    expect_rows(line, seen_rows_);
    for (auto const& [row, value_field] : name_value_pairs(line.fields))
      if (row_index_.find(row) != row_index_.end())
        refuse(line.at,
               fmt::format("row {} has a range; a covering row is 'at least 1'", quoted(row)));
  }

  void bound_line(Line const& line) {
    expect_rows(line, seen_rows_);
    check_bound(line.fields, col_index_, line.at);
    if (upper(line.fields[0]) == "BV")
      integer_cols_[static_cast<std::size_t>(col_index_.find(line.fields.back())->second)] = true;
  }

  void after_model() {
    if (!seen_rows_) refuse(0, "not an MPS file: no ROWS section");
    if (!seen_endata_)
      refuse(lines_.end_line(), fmt::format("the file ends in the {} section, without ENDATA; is "
                                            "it cut short?",
                                            upper(open_name_)));
    for (std::size_t r = 0; r < rhs_.size(); ++r)
      if (rhs_[r] != 1.0)
        refuse(rhs_lines_[r], fmt::format("row {} has right-hand side {:g}; a covering row needs 1",
                                          quoted(out_.row_names[r]), rhs_[r]));
    if (constant_line_ != 0)
      out_.notes.emplace_back(constant_line_,
                              fmt::format("the objective row's right-hand side {:g}, a constant of "
                                          "the objective, is left out: costs and bounds count "
                                          "the columns alone",
                                          constant_));
    auto const continuous = std::count(integer_cols_.begin(), integer_cols_.end(), false);
    if (continuous > 0) {
      auto const first = static_cast<std::size_t>(
          std::find(integer_cols_.begin(), integer_cols_.end(), false) - integer_cols_.begin());
      std::string_view name;
      for (auto const& [key, j] : col_index_)
        if (static_cast<std::size_t>(j) == first) name = key;
      out_.notes.emplace_back(
          out_.cost_lines[first],
          fmt::format("{} continuous column{} ({} the first), outside the integer markers and "
                      "without a BV bound, read as 0-1",
                      continuous, continuous == 1 ? "" : "s", quoted(name)));
    }
    out_.nrows = static_cast<std::int64_t>(out_.row_names.size());
    if (out_.nrows > max_text_rows) {
      TextReadError error(Kind::too_many_rows, 0, "too many rows");
      error.rows = out_.nrows;
      throw error;
    }

    // Columns may come back in later lines: entries grouped by column in file order,
    // each column's rows as given, a repeated row once.
    group_by_column(entry_cols_, entry_rows_, out_);
    drop_repeats(out_.begs, out_.idxs, out_.nrows);
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  TextInstance out_;
  std::string objective_;
  bool has_objective_ = false;
  bool seen_rows_ = false;
  std::unordered_set<std::string, NameHash, std::equal_to<>> free_rows_;
  NameMap row_index_;
  NameMap col_index_;
  std::vector<std::int64_t> entry_cols_;
  std::vector<std::int32_t> entry_rows_;
  std::vector<double> rhs_;              // per constraint row, 0 unless given
  std::vector<std::int64_t> rhs_lines_;  // where each row's right-hand side was given or declared
  bool seen_endata_ = false;
  std::string open_name_;           // the keyword of the section last opened, as written
  bool integer_ = false;            // between the markers INTORG and INTEND
  std::vector<bool> integer_cols_;  // per column: integer (by its markers or a BV bound)
  double constant_ = 0.0;           // the objective row's right-hand side, when given
  std::int64_t constant_line_ = 0;

  // The model's sections need its rows first.
  static void expect_rows(Line const& line, bool seen_rows) {
    if (!seen_rows) refuse(line.at, "not an MPS file: expected a ROWS section");
  }

  static std::optional<grammar::MpsSection> section_of(std::string_view word) {
    using grammar::MpsSection;
    static constexpr std::array<std::pair<std::string_view, MpsSection>, 8> sections{{
        {"NAME", MpsSection::name},
        {"ROWS", MpsSection::rows},
        {"COLUMNS", MpsSection::columns},
        {"RHS", MpsSection::rhs},
        {"RANGES", MpsSection::ranges},
        {"BOUNDS", MpsSection::bounds},
        {"ENDATA", MpsSection::endata},
        {"OBJSENSE", MpsSection::objsense},
    }};
    for (auto const& [name, section] : sections)
      if (name == word) return section;
    return std::nullopt;
  }
};

TextInstance read_mps(Lines& lines) {
  ToolMps rules(lines);
  grammar::read_mps(rules);
  return std::move(rules.result());
}

// ---- LP ------------------------------------------------------------------------------

// The sections of an LP text, each opened by its keyword at the start of a line.
enum class LpSection { none, objective, constraints, bounds, binaries, generals, other, end };

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The section a line's first words open, and how many bytes of the line they take; none
// when they open none. "max" and its kin open the objective too: the reader refuses them.
std::optional<LpSection> lp_keyword(std::string_view line, std::size_t& taken, bool& maximise) {
  Fields f(line);
  std::string_view first;
  if (!f.next(first)) return std::nullopt;
  std::string const word = lower(first);
  taken = static_cast<std::size_t>(first.data() + first.size() - line.data());
  maximise = false;
  auto const two = [&](std::string_view second_word) {
    std::string_view second;
    Fields g(f);
    if (!g.next(second) || lower(second) != second_word) return false;
    taken = static_cast<std::size_t>(second.data() + second.size() - line.data());
    return true;
  };
  if (word == "minimize" || word == "minimise" || word == "minimum" || word == "min")
    return LpSection::objective;
  if (word == "maximize" || word == "maximise" || word == "maximum" || word == "max") {
    maximise = true;
    return LpSection::objective;
  }
  if (word == "st" || word == "s.t." || word == "st." || (word == "subject" && two("to")) ||
      (word == "such" && two("that")))
    return LpSection::constraints;
  if (word == "bounds" || word == "bound") return LpSection::bounds;
  if (word == "binary" || word == "binaries" || word == "bin") return LpSection::binaries;
  if (word == "general" || word == "generals" || word == "gen") return LpSection::generals;
  if (word == "semi-continuous" || word == "semis" || word == "semi" || word == "sos")
    return LpSection::other;
  if (word == "end") return LpSection::end;
  return std::nullopt;
}

// The tokens of an LP text across its lines: names, numbers, the operators of a relation,
// signs, colons and section keywords. A backslash starts a comment to the line's end.
struct LpToken {
  enum Kind { name, numeral, relation, sign, colon, section, other, end } kind = end;
  std::string_view text;
  std::int64_t line = 0;
  LpSection opens = LpSection::none;  // a section token's section
  bool maximise = false;              // a section token of "max" or its kin
};

bool lp_operator(char c) {
  return c == '<' || c == '>' || c == '=' || c == ':' || c == '+' || c == '-';
}

class LpTokens {
 public:
  explicit LpTokens(Lines& lines) : lines_(lines) {}

  LpToken const& peek() {
    if (!has_peek_) {
      peek_ = read();
      has_peek_ = true;
    }
    return peek_;
  }
  LpToken next() {
    LpToken const token = peek();
    has_peek_ = false;
    return token;
  }
  // The line after the last, where a message about the text's end points.
  [[nodiscard]] std::int64_t end_line() const { return lines_.end_line(); }

 private:
  Lines& lines_;
  std::string_view rest_;  // what is left of the current line
  bool has_peek_ = false;
  LpToken peek_;

  LpToken read() {
    LpToken token;
    while (true) {
      while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
      if (!rest_.empty() && rest_.front() != '\\') break;
      std::string_view line;
      if (!lines_.next(line)) {
        token.line = lines_.end_line();
        return token;
      }
      if (auto const comment = line.find('\\'); comment != std::string_view::npos)
        line = line.substr(0, comment);
      rest_ = line;
      std::size_t taken = 0;
      bool maximise = false;
      if (auto const section = lp_keyword(line, taken, maximise)) {
        token.kind = LpToken::section;
        token.text = line.substr(0, taken);
        while (!token.text.empty() && is_blank(token.text.front())) token.text.remove_prefix(1);
        token.line = lines_.number();
        token.opens = *section;
        token.maximise = maximise;
        rest_ = line.substr(taken);
        return token;
      }
    }
    token.line = lines_.number();
    char const c = rest_.front();
    std::size_t size = 1;
    if (c == '<' || c == '>' || c == '=') {
      token.kind = LpToken::relation;
      if (rest_.size() > 1 && (rest_[1] == '=' || rest_[1] == '<' || rest_[1] == '>')) size = 2;
    } else if (c == '+' || c == '-') {
      token.kind = LpToken::sign;
    } else if (c == ':') {
      token.kind = LpToken::colon;
    } else if (c == '[' || c == ']' || c == '*' || c == '^' || c == '/') {
      token.kind = LpToken::other;
    } else {
      bool const numeric = (c >= '0' && c <= '9') || c == '.';
      token.kind = numeric ? LpToken::numeral : LpToken::name;
      while (size < rest_.size() && !is_blank(rest_[size])) {
        char const d = rest_[size];
        // A number's exponent keeps its sign: 1e-5.
        bool const exponent_sign =
            numeric && (d == '+' || d == '-') && (rest_[size - 1] == 'e' || rest_[size - 1] == 'E');
        if ((lp_operator(d) && !exponent_sign) || d == '\\' || d == '[' || d == ']' || d == '*' ||
            d == '^')
          break;
        ++size;
      }
    }
    token.text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return token;
  }
};

// A token as a message shows what was found.
std::string found(LpToken const& token) {
  if (token.kind == LpToken::end) return "the end of the file";
  if (token.kind == LpToken::section) return fmt::format("the keyword {}", quoted(token.text));
  return quoted(token.text);
}

bool is_infinity(std::string_view name) {
  std::string const word = lower(name);
  return word == "inf" || word == "infinity";
}

// The tool's rules for LP (CPLEX's LP format, as PuLP, Pyomo and HiGHS write it): a
// covering model minimises; each constraint is "[name:] x + y + ... >= 1"; costs are
// non-negative; bounds keep columns within 0..1 (an upper bound of infinity is taken);
// binary and general columns are taken, semi-continuous and SOS sections refused. A
// column fixed by its bounds and in no row (Pyomo's ONE_VAR_CONSTANT) is part of the
// objective's constant, which is left out with a note; continuous columns are read as
// 0-1 columns with a note. The file ends with "end".
class ToolLp {
 public:
  explicit ToolLp(Lines& lines) : tokens_(lines) { out_.format = TextFormat::lp; }

  void read() {
    LpToken first = tokens_.next();
    if (first.kind == LpToken::end) refuse(1, "not an LP file: it holds only blanks and comments");
    if (first.kind != LpToken::section || first.opens != LpSection::objective)
      refuse(first.line,
             fmt::format("not an LP file: expected 'minimize', found {}", found(first)));
    if (first.maximise) refuse(first.line, "the model maximises; a covering model minimises");
    read_objective();
    while (true) {
      LpToken const token = tokens_.next();
      if (token.kind == LpToken::end)
        refuse(token.line, "the file ends without 'end'; is it cut short?");
      if (token.kind != LpToken::section)
        refuse(token.line, fmt::format("expected a section keyword, found {}", found(token)));
      switch (token.opens) {
        case LpSection::constraints:
          read_constraints();
          break;
        case LpSection::bounds:
          read_bounds();
          break;
        case LpSection::binaries:
        case LpSection::generals:
          read_integers();
          break;
        case LpSection::other:
          if (tokens_.peek().kind != LpToken::section && tokens_.peek().kind != LpToken::end)
            refuse(
                tokens_.peek().line,
                fmt::format("the section {} has no place in a covering model", quoted(token.text)));
          break;
        case LpSection::objective:
          refuse(token.line, "a second objective; a covering model has one");
        case LpSection::end:
          finish();
          return;
        case LpSection::none:
          break;
      }
    }
  }

  TextInstance& result() { return out_; }

 private:
  struct Column {
    std::int64_t line = 0;  // where the column's cost was given, else where it first appears
    bool in_row = false;
    bool integer = false;
    std::optional<double> fixed;  // the value its bounds fix it at
    std::int64_t fixed_line = 0;
    std::int64_t stamp = -1;  // the last row that listed it
  };

  LpTokens tokens_;
  TextInstance out_;
  NameMap col_index_;
  std::vector<Column> cols_;
  std::vector<std::string_view> col_names_;
  NameMap row_index_;
  std::vector<std::int64_t> entry_cols_;
  std::vector<std::int32_t> entry_rows_;
  double constant_ = 0.0;
  std::int64_t constant_line_ = 0;

  std::int64_t column(std::string_view name, std::int64_t line) {
    auto [it, added] =
        col_index_.try_emplace(std::string(name), static_cast<std::int64_t>(cols_.size()));
    if (added) {
      Column c;
      c.line = line;
      cols_.push_back(c);
      col_names_.push_back(it->first);
      out_.costs.push_back(0.0);
    }
    return it->second;
  }

  static bool ends_statement(LpToken const& token) {
    return token.kind == LpToken::section || token.kind == LpToken::end;
  }

  // "name:" at a statement's start, else an empty view.
  std::string_view label() {
    if (tokens_.peek().kind != LpToken::name) return {};
    LpToken const name = tokens_.next();
    if (tokens_.peek().kind == LpToken::colon) {
      tokens_.next();
      return name.text;
    }
    pending_ = name;
    return {};
  }
  std::optional<LpToken> pending_;  // a name read by label() that begins a term
  LpToken take() {
    if (pending_) {
      LpToken const token = *pending_;
      pending_.reset();
      return token;
    }
    return tokens_.next();
  }
  LpToken const& look() { return pending_ ? *pending_ : tokens_.peek(); }

  static double value_of(LpToken const& token) {
    double value = 0.0;
    if (!to_double(token.text, value) || !std::isfinite(value))
      refuse(token.line, fmt::format("{} is not a finite number", quoted(token.text)));
    return value;
  }

  // One term "[signs] [number] [name]": a coefficient and its column (-1: a constant).
  // False at the end of the expression, where `look()` is what follows.
  bool term(double& coefficient, std::int64_t& col, std::int64_t& line, std::string_view& name) {
    LpToken const& first = look();
    if (first.kind != LpToken::sign && first.kind != LpToken::numeral &&
        first.kind != LpToken::name)
      return false;
    double sign = 1.0;
    while (look().kind == LpToken::sign) sign = take().text == "-" ? -sign : sign;
    coefficient = sign;
    LpToken token = take();
    line = token.line;
    if (token.kind == LpToken::numeral) {
      coefficient = sign * value_of(token);
      if (look().kind != LpToken::name) {
        col = -1;
        return true;
      }
      token = take();
    }
    if (token.kind != LpToken::name)
      refuse(token.line, fmt::format("expected a column name, found {}", found(token)));
    name = token.text;
    col = column(token.text, token.line);
    return true;
  }

  void read_objective() {
    label();
    double coefficient = 0.0;
    std::int64_t col = 0;
    std::int64_t line = 0;
    std::string_view name;
    std::vector<std::int64_t> given;
    while (term(coefficient, col, line, name)) {
      if (col < 0) {
        if (constant_line_ == 0) constant_line_ = line;
        constant_ += coefficient;
        continue;
      }
      auto const j = static_cast<std::size_t>(col);
      out_.costs[j] += coefficient;
      cols_[j].line = line;
      given.push_back(col);
    }
    if (!ends_statement(look()))
      refuse(look().line, fmt::format("expected a term of the objective, found {}", found(look())));
    for (std::int64_t const j : given) {
      auto const u = static_cast<std::size_t>(j);
      if (out_.costs[u] < 0)
        refuse(cols_[u].line,
               fmt::format("column {} has cost {:g}; a covering model has non-negative costs",
                           quoted(col_names_[u]), out_.costs[u]));
    }
  }

  void read_constraints() {
    while (!ends_statement(look())) {
      auto const r = static_cast<std::int64_t>(out_.row_names.size());
      std::int64_t const at = look().line;
      std::string_view const named = label();
      std::string const name = named.empty() ? fmt::format("R{}", r + 1) : std::string(named);
      if (!row_index_.emplace(name, r).second)
        refuse(at, fmt::format("row {} is declared twice", quoted(name)));
      out_.row_names.push_back(name);
      double coefficient = 0.0;
      std::int64_t col = 0;
      std::int64_t line = 0;
      std::string_view column_name;
      while (term(coefficient, col, line, column_name)) {
        if (col < 0)
          refuse(line, fmt::format("row {} has a constant on its left-hand side; a covering row "
                                   "is 'x + y + ... >= 1'",
                                   quoted(name)));
        auto& c = cols_[static_cast<std::size_t>(col)];
        if (coefficient != 1.0)
          refuse(line, fmt::format("column {} has coefficient {:g} in row {}; a covering model "
                                   "has only coefficients 1",
                                   quoted(column_name), coefficient, quoted(name)));
        if (c.stamp == r)
          refuse(line, fmt::format("column {} appears twice in row {}", quoted(column_name),
                                   quoted(name)));
        c.stamp = r;
        c.in_row = true;
        entry_cols_.push_back(col);
        entry_rows_.push_back(static_cast<std::int32_t>(r));
      }
      LpToken const relation = take();
      if (relation.kind != LpToken::relation)
        refuse(relation.line,
               fmt::format("row {}: expected '>=', found {}", quoted(name), found(relation)));
      if (relation.text != ">=" && relation.text != "=>" && relation.text != ">")
        refuse(relation.line, fmt::format("row {} is a {} row; a covering model has only '>= 1' "
                                          "rows",
                                          quoted(name), quoted(relation.text)));
      double const rhs = signed_number(fmt::format("row {}", quoted(name)));
      if (rhs != 1.0)
        refuse(relation.line, fmt::format("row {} has right-hand side {:g}; a covering row needs 1",
                                          quoted(name), rhs));
    }
  }

  // "[signs] number" or "[signs] inf"; `what` names the statement for a message.
  double signed_number(std::string const& what) {
    double sign = 1.0;
    while (look().kind == LpToken::sign) sign = take().text == "-" ? -sign : sign;
    LpToken const token = take();
    if (token.kind == LpToken::name && is_infinity(token.text))
      return sign * std::numeric_limits<double>::infinity();
    if (token.kind != LpToken::numeral)
      refuse(token.line, fmt::format("{}: expected a number, found {}", what, found(token)));
    return sign * value_of(token);
  }

  bool starts_number() {
    LpToken const& token = look();
    return token.kind == LpToken::sign || token.kind == LpToken::numeral ||
           (token.kind == LpToken::name && is_infinity(token.text));
  }

  // Applies "value relation column" (`before`) or "column relation value" to the bounds.
  static void apply(std::string_view relation, double value, bool before, double& low,
                    double& high) {
    bool const at_most = relation[0] == '<' || (relation.size() > 1 && relation[1] == '<');
    if (relation == "=") {
      low = value;
      high = value;
    } else if (at_most != before) {
      high = value;
    } else {
      low = value;
    }
  }

  LpToken relation_token(std::string_view what) {
    LpToken const token = take();
    if (token.kind != LpToken::relation)
      refuse(token.line,
             fmt::format("{}: expected '<=', '>=' or '=', found {}", what, found(token)));
    return token;
  }

  void read_bounds() {
    while (!ends_statement(look())) {
      std::int64_t const at = look().line;
      double low = 0.0;
      double high = std::numeric_limits<double>::infinity();
      LpToken name;
      if (starts_number()) {
        double const value = signed_number("a bound");
        LpToken const relation = relation_token("a bound");
        name = take();
        if (name.kind != LpToken::name)
          refuse(name.line, fmt::format("a bound: expected a column name, found {}", found(name)));
        apply(relation.text, value, true, low, high);
        if (look().kind == LpToken::relation) {
          LpToken const second = take();
          apply(second.text, signed_number("a bound"), false, low, high);
        }
      } else {
        name = take();
        if (name.kind != LpToken::name)
          refuse(name.line, fmt::format("a bound: expected a column name, found {}", found(name)));
        if (look().kind == LpToken::name && lower(look().text) == "free") {
          take();
          low = -std::numeric_limits<double>::infinity();
        } else {
          LpToken const relation = relation_token("a bound");
          apply(relation.text, signed_number("a bound"), false, low, high);
        }
      }
      auto const j = static_cast<std::size_t>(column(name.text, at));
      bool const fine = low == 0.0 && (high == 1.0 || std::isinf(high)) && high > 0;
      if (fine) continue;
      if (low == high && std::isfinite(low)) {  // fixed: the objective's constant when in no row
        cols_[j].fixed = low;
        cols_[j].fixed_line = at;
        continue;
      }
      refuse(at, fmt::format("column {} has the bounds {:g}..{:g}; a covering model has 0-1 "
                             "columns",
                             quoted(name.text), low, high));
    }
  }

  void read_integers() {
    while (!ends_statement(look())) {
      LpToken const name = take();
      if (name.kind != LpToken::name)
        refuse(name.line, fmt::format("expected a column name, found {}", found(name)));
      cols_[static_cast<std::size_t>(column(name.text, name.line))].integer = true;
    }
  }

  void finish() {
    // Fixed columns leave the model: one fixed at 0 is never chosen, and the cost of one
    // fixed in no row is the objective's constant's. One fixed at 1 in a row is refused.
    std::vector<std::int64_t> kept(cols_.size(), -1);
    std::vector<double> costs;
    std::int64_t continuous = 0;
    std::size_t first_continuous = 0;
    for (std::size_t j = 0; j < cols_.size(); ++j) {
      Column const& c = cols_[j];
      if (c.fixed) {
        if (c.in_row && *c.fixed != 0.0)
          refuse(c.fixed_line, fmt::format("column {} is fixed at {:g}; a covering model has "
                                           "0-1 columns",
                                           quoted(col_names_[j]), *c.fixed));
        if (constant_line_ == 0 && *c.fixed * out_.costs[j] != 0) constant_line_ = c.fixed_line;
        constant_ += *c.fixed * out_.costs[j];
        continue;
      }
      if (!c.integer && continuous++ == 0) first_continuous = j;
      kept[j] = static_cast<std::int64_t>(costs.size());
      costs.push_back(out_.costs[j]);
      out_.cost_lines.push_back(c.line);
    }
    out_.costs = std::move(costs);
    if (constant_ != 0.0)
      out_.notes.emplace_back(constant_line_,
                              fmt::format("the objective's constant {:g} is left out: costs and "
                                          "bounds count the columns alone",
                                          constant_));
    if (continuous > 0)
      out_.notes.emplace_back(
          cols_[first_continuous].line,
          fmt::format("{} continuous column{} ({} the first), in neither the binary nor the "
                      "general section, read as 0-1",
                      continuous, continuous == 1 ? "" : "s",
                      quoted(col_names_[first_continuous])));
    out_.nrows = static_cast<std::int64_t>(out_.row_names.size());
    if (out_.nrows > max_text_rows) {
      TextReadError error(Kind::too_many_rows, 0, "too many rows");
      error.rows = out_.nrows;
      throw error;
    }
    // The entries of the columns kept, by their new numbers.
    std::size_t entries = 0;
    for (std::size_t e = 0; e < entry_cols_.size(); ++e) {
      std::int64_t const j = kept[static_cast<std::size_t>(entry_cols_[e])];
      if (j < 0) continue;
      entry_cols_[entries] = j;
      entry_rows_[entries++] = entry_rows_[e];
    }
    entry_cols_.resize(entries);
    entry_rows_.resize(entries);
    group_by_column(entry_cols_, entry_rows_, out_);
  }
};

TextInstance read_lp(Lines& lines) {
  ToolLp rules(lines);
  rules.read();
  return std::move(rules.result());
}

// Runs the reader of `format`; a RAIL reading keeps what `rail_fields` asks for, and
// then leaves the repeats of a text of very many rows in place.
TextInstance run_reader(std::string_view text, TextFormat format, bool start_only,
                        std::size_t whole_bytes, RailFields* rail_fields = nullptr) {
  Lines lines(text, start_only, whole_bytes);
  switch (format) {
    case TextFormat::rail:
    case TextFormat::cvrp:
      return read_column_lines(lines, format, rail_fields);
    case TextFormat::scp:
      return read_scp(lines);
    case TextFormat::mps:
      return read_mps(lines);
    case TextFormat::lp:
      break;
  }
  return read_lp(lines);
}

constexpr std::array<TextFormat, 5> all_formats{TextFormat::rail, TextFormat::scp, TextFormat::cvrp,
                                                TextFormat::mps, TextFormat::lp};

std::string lower_name(TextFormat format) {
  std::string name = format_name(format);
  for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The line that follows `line` in `text` (a view into it), empty at the end.
bool next_line(std::string_view text, std::size_t& at, std::string_view& line) {
  if (at >= text.size()) return false;
  std::size_t const feed = text.find('\n', at);
  std::size_t const stop = feed == std::string_view::npos ? text.size() : feed;
  line = text.substr(at, stop - at);
  at = stop + 1;
  return true;
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c); });
}

}  // namespace

std::optional<TextFormat> likely_format(std::string_view text) {
  constexpr int looked_at = 8;  // the column lines judged
  std::size_t at = 0;
  std::string_view line;
  while (next_line(text, at, line) &&
         (is_blank_line(line) || line.front() == '*' || line.front() == '\\')) {
  }
  std::size_t taken = 0;
  bool maximise = false;
  if (auto const section = lp_keyword(line, taken, maximise); section == LpSection::objective)
    return TextFormat::lp;
  Fields header(line);
  std::string_view first;
  std::string_view second;
  std::string_view extra;
  if (!header.next(first)) return std::nullopt;
  if (!is_blank(line.front()) && is_section(upper(first))) return TextFormat::mps;
  std::int64_t m = 0;
  std::int64_t n = 0;
  if (!header.next(second) || header.next(extra) || to_int(first, m) != Conversion::ok ||
      to_int(second, n) != Conversion::ok)
    return std::nullopt;
  // The first lines after the size line, read as column lines "cost count rows" (RAIL)
  // and "cost bound rows" (CVRP).
  int seen = 0;
  int counted = 0;  // lines that list as many rows as their second number says
  int bounded = 0;  // lines whose second number is not below their first
  std::size_t const body = at;
  while (seen < looked_at && seen < n && next_line(text, at, line)) {
    if (is_blank_line(line)) continue;
    ++seen;
    Fields f(line);
    std::string_view cost;
    std::string_view count;
    if (!f.next(cost) || !f.next(count)) continue;
    std::int64_t k = 0;
    if (to_int(count, k) == Conversion::ok && k == f.count_rest()) ++counted;
    double c = 0;
    double b = 0;
    if (to_double(cost, c) && to_double(count, b) && b >= c) ++bounded;
  }
  if (seen == 0) return std::nullopt;
  if (2 * counted > seen) return TextFormat::rail;
  // A line per column, and for CVRP perhaps one of starting columns: a column format.
  std::int64_t lines = 0;
  for (at = body; next_line(text, at, line);)
    if (!is_blank_line(line)) ++lines;
  if (n > 0 && (lines == n || lines == n + 1))
    return bounded == seen ? TextFormat::cvrp : TextFormat::rail;
  return TextFormat::scp;
}

char const* format_name(TextFormat format) {
  switch (format) {
    case TextFormat::rail:
      return "RAIL";
    case TextFormat::scp:
      return "SCP";
    case TextFormat::cvrp:
      return "CVRP";
    case TextFormat::mps:
      return "MPS";
    case TextFormat::lp:
      break;
  }
  return "LP";
}

TextInstance read_text(std::string_view text, TextFormat format) {
  return run_reader(text, format, false, text.size());
}

TextInstance infer_and_read(std::string_view text, std::optional<TextFormat> hint) {
  return infer_and_read(text, hint, inference_start_bytes);
}

TextInstance infer_and_read(std::string_view text, std::optional<TextFormat> hint,
                            std::size_t start_bytes) {
  // The start that every reader looks at first, cut after a line feed. Most texts tell
  // their format within it: the readers it refutes are not run over the rest.
  std::string_view start = text;
  if (text.size() > start_bytes) {
    auto const cut = text.rfind('\n', start_bytes);
    if (cut != std::string_view::npos) start = text.substr(0, cut + 1);
  }
  bool const start_only = start.size() < text.size();

  std::array<std::optional<TextInstance>, all_formats.size()> taken;
  std::array<std::optional<TextReadError>, all_formats.size()> refused;
  std::array<bool, all_formats.size()> undecided{};
  auto const rail = static_cast<std::size_t>(TextFormat::rail);
  for (std::size_t i = 0; i < all_formats.size(); ++i) {
    // The RAIL reader comes to the same fault over the whole text as over its start, and
    // any text it may take it reads whole anyway: its reading of the start would be lost.
    if (i == rail && start_only) {
      undecided[i] = true;
      continue;
    }
    try {
      taken[i] = run_reader(start, all_formats[i], start_only, text.size());
    } catch (Undecided const&) {
      undecided[i] = true;
    } catch (TextReadError const& error) {
      if (error.kind == Kind::too_many_rows) throw;
      refused[i] = error;
    }
  }
  // The rest of the text for the readers its start left undecided. A text that the RAIL
  // reader takes is followed by the SCP and CVRP readers on the RAIL reader's fields,
  // which settles their readings in a fraction of a pass; they read the text themselves
  // only when they take it as well.
  auto const scp = static_cast<std::size_t>(TextFormat::scp);
  auto const cvrp = static_cast<std::size_t>(TextFormat::cvrp);
  bool scp_refuted = false;
  bool cvrp_refuted = false;
  for (std::size_t i = 0; i < all_formats.size(); ++i) {
    if (!undecided[i] || (i == scp && scp_refuted) || (i == cvrp && cvrp_refuted)) continue;
    try {
      if (i == rail && (undecided[scp] || undecided[cvrp])) {
        RailFields fields;
        TextInstance read = run_reader(text, TextFormat::rail, false, text.size(), &fields);
        scp_refuted = undecided[scp] && !scp_takes_rail_fields(read, fields);
        cvrp_refuted = undecided[cvrp] && !cvrp_takes_rail_fields(fields);
        if (read.nrows > max_marks) drop_repeats(read.begs, read.idxs, read.nrows);
        taken[i] = std::move(read);
      } else {
        taken[i] = run_reader(text, all_formats[i], false, text.size());
      }
    } catch (TextReadError const& error) {
      if (error.kind == Kind::too_many_rows) throw;
      refused[i] = error;
    }
  }

  std::vector<std::size_t> takers;
  for (std::size_t i = 0; i < all_formats.size(); ++i)
    if (taken[i]) takers.push_back(i);
  auto const hinted = hint ? static_cast<std::size_t>(*hint) : all_formats.size();
  if (takers.size() == 1) return std::move(*taken[takers[0]]);
  if (hint && taken[hinted]) return std::move(*taken[hinted]);
  if (!takers.empty()) {
    std::string names;
    for (std::size_t const i : takers)
      names += (names.empty() ? "" : " and ") + lower_name(all_formats[i]);
    throw TextReadError(Kind::ambiguous, 0, names);
  }
  // No reader takes it: the refusal of the format it most likely is (by its name, else
  // by its first lines), else the one that came furthest.
  std::optional<TextFormat> const likely = hint ? hint : likely_format(text);
  std::size_t chosen = likely ? static_cast<std::size_t>(*likely) : 0;
  if (!likely)
    for (std::size_t i = 1; i < all_formats.size(); ++i)
      if (refused[i]->line > refused[chosen]->line) chosen = i;
  TextReadError const& error = *refused[chosen];
  throw TextReadError(
      Kind::refused, error.line,
      fmt::format("{} (read as {})", error.reason, lower_name(all_formats[chosen])));
}

}  // namespace cft
