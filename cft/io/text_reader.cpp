// The tool's readers over text in memory (text_reader.hpp): each format's reader by its
// name, and inference, which runs the readers over the first 16 KiB, the RAIL reader and
// the readers that the start did not refute over the whole text, and keeps the one
// reading that takes the text whole. The readers themselves, and the fields and numbers
// they share, are in text_column_lines.cpp (RAIL, CVRP, SCP), text_mps.cpp, text_lp.cpp
// and text_fields.cpp. O(size of the text) per reader run.

#include "cft/io/text_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cft/io/line_reader.hpp"
#include "cft/io/text_column_lines.hpp"
#include "cft/io/text_fields.hpp"
#include "cft/io/text_lp.hpp"
#include "cft/io/text_mps.hpp"

namespace cft {

namespace {

using Kind = TextReadError::Kind;
using text::Conversion;
using text::Fields;
using text::is_section;
using text::Lines;
using text::lp_keyword;
using text::LpSection;
using text::RailFields;
using text::read_column_lines;
using text::read_lp;
using text::read_mps;
using text::read_scp;
using text::to_double;
using text::to_int;
using text::Undecided;
using text::upper;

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

// What each reader made of a text: the instance it took, its refusal, or neither when it
// read the start alone and came to its end without a fault.
struct Readings {
  std::array<std::optional<TextInstance>, all_formats.size()> taken;
  std::array<std::optional<TextReadError>, all_formats.size()> refused;
  std::array<bool, all_formats.size()> undecided{};
};

// The start that every reader looks at first, cut after a line feed; the whole text when
// it is no longer than `start_bytes` or has no line feed there.
std::string_view start_of_text(std::string_view text, std::size_t start_bytes) {
  std::string_view start = text;
  if (text.size() > start_bytes) {
    auto const cut = text.rfind('\n', start_bytes);
    if (cut != std::string_view::npos) start = text.substr(0, cut + 1);
  }
  return start;
}

// Runs every reader over the text's start. Most texts tell their format within it: the
// readers it refutes are not run over the rest.
void read_start(std::string_view text, std::string_view start, Readings& readings) {
  bool const start_only = start.size() < text.size();
  auto const rail = static_cast<std::size_t>(TextFormat::rail);
  for (std::size_t i = 0; i < all_formats.size(); ++i) {
    // The RAIL reader comes to the same fault over the whole text as over its start, and
    // any text it may take it reads whole anyway: its reading of the start would be lost.
    if (i == rail && start_only) {
      readings.undecided[i] = true;
      continue;
    }
    try {
      readings.taken[i] = run_reader(start, all_formats[i], start_only, text.size());
    } catch (Undecided const&) {
      readings.undecided[i] = true;
    } catch (TextReadError const& error) {
      if (error.kind == Kind::too_many_rows) throw;
      readings.refused[i] = error;
    }
  }
}

// The rest of the text for the readers its start left undecided. A text that the RAIL
// reader takes is followed by the SCP and CVRP readers on the RAIL reader's fields,
// which settles their readings in a fraction of a pass; they read the text themselves
// only when they take it as well.
void read_rest(std::string_view text, Readings& readings) {
  auto const rail = static_cast<std::size_t>(TextFormat::rail);
  auto const scp = static_cast<std::size_t>(TextFormat::scp);
  auto const cvrp = static_cast<std::size_t>(TextFormat::cvrp);
  auto const& undecided = readings.undecided;
  bool scp_refuted = false;
  bool cvrp_refuted = false;
  for (std::size_t i = 0; i < all_formats.size(); ++i) {
    if (!undecided[i] || (i == scp && scp_refuted) || (i == cvrp && cvrp_refuted)) continue;
    try {
      if (i == rail && (undecided[scp] || undecided[cvrp])) {
        RailFields fields;
        TextInstance read = run_reader(text, TextFormat::rail, false, text.size(), &fields);
        scp_refuted = undecided[scp] && !text::scp_takes_rail_fields(read, fields);
        cvrp_refuted = undecided[cvrp] && !text::cvrp_takes_rail_fields(fields);
        if (read.nrows > text::max_marks) text::drop_repeats(read.begs, read.idxs, read.nrows);
        readings.taken[i] = std::move(read);
      } else {
        readings.taken[i] = run_reader(text, all_formats[i], false, text.size());
      }
    } catch (TextReadError const& error) {
      if (error.kind == Kind::too_many_rows) throw;
      readings.refused[i] = error;
    }
  }
}

// The one reading that takes the text, else the hinted one among several; several
// without a hint are a tie, thrown as ambiguous, and none a refusal.
TextInstance verdict(std::string_view text, std::optional<TextFormat> hint, Readings& readings) {
  auto& taken = readings.taken;
  auto const& refused = readings.refused;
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
  Readings readings;
  read_start(text, start_of_text(text, start_bytes), readings);
  read_rest(text, readings);
  return verdict(text, hint, readings);
}

}  // namespace cft
