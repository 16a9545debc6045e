// The tool's readers' shared fields and numbers (text_fields.hpp): conversions as
// Python's int() and float() take them, messages quoted as Python's repr() would, and
// entries grouped into columns. O(length of the field) per conversion.

#include "cft/io/text_fields.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace cft::text {

void refuse(std::int64_t line, std::string reason) {
  throw TextReadError(TextReadError::Kind::refused, line, std::move(reason));
}

// Single quotes are used unless the field holds a single quote and no double one: it's is put
// between double quotes, while a field with both kinds stays in single quotes and has its single
// ones escaped.
std::string quoted(std::string_view field) {
  bool const has_single = field.find('\'') != std::string_view::npos;
  bool const has_double = field.find('"') != std::string_view::npos;
  char const quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char const c : field) {
    // Compared as unsigned, since a plain char may be signed, and bytes from 0x80 up would then be
    // negative and pass for control characters below 0x20.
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

std::string float_repr(double value) {
  // Both special cases leave early: "nan" and "inf" hold neither a point nor an e, so the last
  // step would append ".0" to them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // 3 is formatted as "3" and becomes "3.0"; 0.5 and 1e+20 stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Writes `value` only when the result is ok; on the other two results the caller's value is left
// alone.
Conversion to_int(std::string_view field, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) negative = field[i++] == '-';
  // Catches an empty field and a lone sign, which the loops below would otherwise turn into 0.
  if (i == field.size()) return Conversion::invalid;
  // Up to 18 digits cannot leave the range: no check per digit.
  constexpr std::size_t safe_digits = 18;
  if (field.size() - i <= safe_digits) {
    std::int64_t whole = 0;
    for (; i < field.size(); ++i) {
      // A character below '0' wraps round to a huge unsigned number, so the one test against 9
      // refuses it too.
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
    // Tests before multiplying, so the magnitude stays at or below 2^63. The scan goes on after an
    // overflow because a later character that is no digit must still give invalid rather than
    // out_of_range.
    if (magnitude > (limit - digit) / 10) over = true;
    if (!over) magnitude = magnitude * 10 + digit;
  }
  // The negative side reaches one further: 9223372036854775808 is out of range, but with a minus
  // sign it is the smallest 64-bit integer.
  if (over || magnitude > limit - (negative ? 0 : 1)) return Conversion::out_of_range;
  // Negated while still unsigned, because 2^63 has no positive signed counterpart to negate.
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return Conversion::ok;
}

bool to_double(std::string_view field, double& value) {
  constexpr std::size_t exact_digits = 15;
  // Integers of 15 digits lie below 2^53, so the conversion to double is exact. Any other
  // character breaks off the loop, and the general way below starts again from the whole field.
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
  // The sign is taken off by hand because std::from_chars accepts no leading plus. A second sign
  // is then refused, or "+-5" would be read as -5.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest[0] == '+' || rest[0] == '-') return false;
  double magnitude = 0.0;
  auto const [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  // The number must fill the field: "12abc" parses as 12 but stops early and is refused.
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

std::int64_t integer(std::string_view field, std::int64_t line, char const* what) {
  std::int64_t value = 0;
  switch (to_int(field, value)) {
    case Conversion::ok:
      return value;
    case Conversion::invalid:
      // No break is needed, as refuse() does not return; the same holds for the end of the
      // function, which has no return statement.
      refuse(line, fmt::format("{} {} is not an integer", what, quoted(field)));
    case Conversion::out_of_range:
      break;
  }
  refuse(line, fmt::format("{} {} is out of range", what, quoted(field)));
}

std::int64_t integer_in(std::string_view field, std::int64_t line, char const* what,
                        std::int64_t low, std::int64_t high) {
  // A field that is no 64-bit integer is refused here with its own message, so the range test,
  // both ends included, sees only converted values.
  std::int64_t const value = integer(field, line, what);
  if (value < low || value > high)
    refuse(line, fmt::format("{} {} is outside {}..{}", what, value, low, high));
  return value;
}

double number(std::string_view field, std::int64_t line, char const* what) {
  double value = 0.0;
  if (!to_double(field, value))
    refuse(line, fmt::format("{} {} is not a number", what, quoted(field)));
  return value;
}

void check_cost(double cost, std::int64_t line) {
  // The finiteness test also catches nan, for which `cost < 0` is false.
  if (!std::isfinite(cost) || cost < 0)
    refuse(line, fmt::format("cost {} must be finite and non-negative", float_repr(cost)));
}

std::string upper(std::string_view text) {
  std::string out(text);
  // Only the 26 ASCII letters change, whatever the locale; bytes of other characters pass through.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A counting sort. Expects `out.costs` to be filled already, as its size gives the number of
// columns, and each entry's column to lie within it. Entries (1,5), (0,6), (1,7) over two columns
// give begs 0, 1, 3 and idxs 6, 5, 7.
void group_by_column(std::vector<std::int64_t> const& entry_cols,
                     std::vector<std::int32_t> const& entry_rows, TextInstance& out) {
  std::size_t const ncols = out.costs.size();
  out.begs.assign(ncols + 1, 0);
  // Counts go one place to the right, so that the running sum turns begs[j] into the start of
  // column j.
  for (std::int64_t const j : entry_cols) ++out.begs[static_cast<std::size_t>(j) + 1];
  for (std::size_t j = 0; j < ncols; ++j) out.begs[j + 1] += out.begs[j];
  // A copy of the starts serves as the write positions, leaving `begs` intact; moving each forward
  // keeps a column's rows in the order given.
  std::vector<std::int64_t> next(out.begs.begin(), out.begs.end() - 1);
  out.idxs.resize(entry_cols.size());
  for (std::size_t e = 0; e < entry_cols.size(); ++e) {
    auto const j = static_cast<std::size_t>(entry_cols[e]);
    out.idxs[static_cast<std::size_t>(next[j]++)] = entry_rows[e];
  }
}

}  // namespace cft::text
