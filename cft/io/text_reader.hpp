#pragma once
// The tool's instance readers: RAIL, SCP, CVRP, MPS and LP text held in memory, read in one
// pass into compressed sparse columns with 64-bit row numbers. A file is taken whole or
// refused with the line where reading stopped and what was expected there; the format
// can be told from the text itself. O(size of the text) per reader. Checked by
// readers_test.cpp, test_tool_readers.py and the CLI's table of bad files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cft {

/// The formats the tool reads, in the order inference tries them.
enum class TextFormat { rail, scp, cvrp, mps, lp };

/// The largest row count the tool takes: rows are numbered by 32-bit integers.
constexpr std::int64_t max_text_rows = 2147483647;

/// Returns "RAIL", "SCP", "CVRP", "MPS" or "LP".
char const* format_name(TextFormat format);

/// A text that a reader refuses. `line` is 1-based, 0 when the fault belongs to no line.
/// `kind` tells a plain refusal from a header of more rows than the tool takes (`rows`
/// then holds the count) and from a text that several readers take alike (`reason`
/// then names them, as in "rail and scp").
struct TextReadError : std::runtime_error {
  enum class Kind { refused, too_many_rows, ambiguous };
  Kind kind;
  std::int64_t line;
  std::string reason;  // the file's own bytes may appear in it, quoted as Python would
  std::int64_t rows = 0;
  TextReadError(Kind k, std::int64_t at, std::string why)
      : std::runtime_error(why), kind(k), line(at), reason(std::move(why)) {}
};

/// A text's instance: column j covers rows idxs[begs[j], begs[j+1]) (0-based, in the
/// order the text gives them, a repeated row once), at costs[j] as written, which line
/// cost_lines[j] holds (left empty for RAIL and CVRP, where that is line j + 2).
struct TextInstance {
  TextFormat format = TextFormat::rail;
  std::int64_t nrows = 0;
  std::vector<std::int64_t> begs{0};
  std::vector<std::int32_t> idxs;
  std::vector<double> costs;
  std::vector<std::int64_t> cost_lines;
  bool has_init = false;  // CVRP: the line of starting columns
  std::vector<std::int64_t> init;
  int row_base = 0;  // how the text numbers its first row
  // Each row's count of columns, when the reading kept it (RAIL and CVRP texts of up to
  // 2^24 rows), else empty.
  std::vector<std::int64_t> row_counts;
  // SCP: each row's columns as the text lists them (0-based, a repeat once), row r's in
  // row_cols[row_begs[r], row_begs[r+1]); else empty.
  std::vector<std::int64_t> row_begs;
  std::vector<std::int32_t> row_cols;
  std::vector<std::string> row_names;  // MPS and LP: each row's name
  // What the reading took with a liberty, each at its line: an objective's constant left
  // out, continuous columns read as 0-1 (MPS and LP).
  std::vector<std::pair<std::int64_t, std::string>> notes;
  std::int64_t init_line = 0;  // CVRP: the line of starting columns, 0 when there is none
};

/// Reads `text` as `format`; throws TextReadError when the reader refuses it.
TextInstance read_text(std::string_view text, TextFormat format);

/// The format a text most likely is by its first lines, whatever its faults: MPS when
/// its first line opens a section; below a size line "m n", RAIL when most of the next
/// lines list as many rows as their second number says, else CVRP or RAIL when there is
/// a line per column (CVRP when each second number is a bound not below the cost), else
/// SCP. None when the first line is none of these or nothing follows it. O(size of the
/// text).
std::optional<TextFormat> likely_format(std::string_view text);

/// Reads `text` with the one reader that takes it whole; `hint` (the format a file name
/// suggests) settles a tie. When every reader refuses, the refusal reported is that of
/// the hinted format, else of likely_format(text), else the one that came furthest, its
/// reason ending in "(read as x)". Readers that the text's first lines already refute
/// are not run over the rest.
TextInstance infer_and_read(std::string_view text, std::optional<TextFormat> hint);

/// The number of bytes at a text's start that inference reads with every reader.
constexpr std::size_t inference_start_bytes = std::size_t{1} << 14;

/// As above, with a start of `start_bytes` (cut after a line feed): the result is the
/// same for any start, only the work differs, which a small start lets tests reach.
TextInstance infer_and_read(std::string_view text, std::optional<TextFormat> hint,
                            std::size_t start_bytes);

}  // namespace cft
