// libFuzzer target for one input format, chosen at compile time by CFT_FUZZ_FORMAT
// ("SCP", "RAIL", "CVRP", "MPS", "LP" or "INITSOL"). The input is read through the reader
// dispatch (LP, which only the tool reads: through its reader and inference alone); the only
// acceptable outcomes are the readers' documented exceptions or an instance whose fields agree with
// each other. What prepares into a valid instance is then solved under a tiny time limit, and the
// answer checked by a cover test of its own. Built by tests/fuzz/CMakeLists.txt.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/io/read_instance.hpp"
#include "cft/io/text_reader.hpp"

#ifndef CFT_FUZZ_FORMAT
#error "CFT_FUZZ_FORMAT must name the format under test"
#endif

namespace {

constexpr std::string_view format = CFT_FUZZ_FORMAT;
constexpr bool fuzz_initsol = format == "INITSOL";
constexpr bool fuzz_lp = format == "LP";

// The instance that initial-solution inputs refer to: 3 rows, 4 columns (SCP format).
constexpr std::string_view initsol_instance =
    "3 4\n"
    "1 2 3 1\n"
    "2\n1 4\n"
    "2\n2 4\n"
    "1\n3\n";

[[noreturn]] void fail(char const* what) {
  std::fprintf(stderr, "reader_fuzzer: %s\n", what);
  std::abort();
}

// The tool's reading of a text: arrays that describe an instance, and only TextReadError
// as a refusal.
void check_text_instance(cft::TextInstance const& inst) {
  if (inst.begs.empty() || inst.begs.front() != 0 ||
      inst.begs.back() != static_cast<std::int64_t>(inst.idxs.size()))
    fail("text reader: offsets do not describe idxs");
  for (std::size_t j = 1; j < inst.begs.size(); ++j)
    if (inst.begs[j] < inst.begs[j - 1]) fail("text reader: offsets decrease");
  bool const lines_given = inst.format == cft::TextFormat::scp ||
                           inst.format == cft::TextFormat::mps ||
                           inst.format == cft::TextFormat::lp;
  if (inst.costs.size() + 1 != inst.begs.size() ||
      inst.cost_lines.size() != (lines_given ? inst.costs.size() : 0))
    fail("text reader: one cost and one cost line per column");
  for (double const c : inst.costs)
    if (!(c >= 0.0) || std::isinf(c)) fail("text reader: a cost not finite and non-negative");
  for (std::int32_t const r : inst.idxs)
    if (r < 0 || r >= inst.nrows) fail("text reader: a row outside the rows");
  for (std::size_t j = 0; j + 1 < inst.begs.size(); ++j)
    for (auto k = inst.begs[j]; k < inst.begs[j + 1]; ++k)
      for (auto l = inst.begs[j]; l < k; ++l)
        if (inst.idxs[static_cast<std::size_t>(k)] == inst.idxs[static_cast<std::size_t>(l)])
          fail("text reader: a row twice in a column");
  // The rows' counts, where the reading keeps them, are those of the lists.
  if (!inst.row_counts.empty()) {
    if (inst.row_counts.size() != static_cast<std::size_t>(inst.nrows))
      fail("text reader: a count per row");
    std::vector<std::int64_t> counts(inst.row_counts.size(), 0);
    for (std::int32_t const r : inst.idxs) ++counts[static_cast<std::size_t>(r)];
    if (counts != inst.row_counts) fail("text reader: the rows' counts differ from the lists");
  }
}

// What inference must give: read with every reader in full, the one that takes the text,
// the hinted one among several, else "alike"; with none, the refusal of the hinted or
// likely format, or the one that read furthest. Compared, as kind, line and reason, with inference
// from a start of a few bytes, which reaches the paths that longer texts take.
void check_inference(std::string_view text, std::optional<cft::TextFormat> hint,
                     std::size_t start_bytes) {
  using cft::TextReadError;
  constexpr std::array formats{cft::TextFormat::rail, cft::TextFormat::scp, cft::TextFormat::cvrp,
                               cft::TextFormat::mps, cft::TextFormat::lp};
  std::string expected;
  std::vector<std::size_t> takers;
  std::array<std::optional<TextReadError>, formats.size()> refused;
  bool rows = false;
  for (std::size_t i = 0; i < formats.size() && !rows; ++i) {
    try {
      check_text_instance(cft::read_text(text, formats[i]));
      takers.push_back(i);
    } catch (TextReadError const& e) {
      if (e.kind == TextReadError::Kind::too_many_rows) rows = true;
      refused[i] = e;
    }
  }
  char const* const names[] = {"rail", "scp", "cvrp", "mps", "lp"};
  auto const hinted = hint ? static_cast<std::size_t>(*hint) : formats.size();
  if (rows) {
    expected = "rows";
  } else if (takers.size() == 1) {
    expected = std::string("took ") + names[takers[0]];
  } else if (hint && std::find(takers.begin(), takers.end(), hinted) != takers.end()) {
    expected = std::string("took ") + names[hinted];
  } else if (!takers.empty()) {
    expected = "alike:";
    for (std::size_t const i : takers) expected += std::string(" ") + names[i];
  } else {
    auto const likely = hint ? hint : cft::likely_format(text);
    std::size_t chosen = likely ? static_cast<std::size_t>(*likely) : 0;
    if (!likely)
      for (std::size_t i = 1; i < formats.size(); ++i)
        if (refused[i]->line > refused[chosen]->line) chosen = i;
    expected = "refused " + std::to_string(refused[chosen]->line) + " " + refused[chosen]->reason +
               " (read as " + names[chosen] + ")";
  }
  std::string got;
  try {
    auto const inst = cft::infer_and_read(text, hint, start_bytes);
    got = std::string("took ") + names[static_cast<std::size_t>(inst.format)];
  } catch (TextReadError const& e) {
    if (e.kind == TextReadError::Kind::too_many_rows) {
      got = "rows";
    } else if (e.kind == TextReadError::Kind::ambiguous) {
      got = "alike:";
      for (std::size_t i = 0; i < formats.size(); ++i)
        if (e.reason.find(names[i]) != std::string::npos) got += std::string(" ") + names[i];
    } else {
      got = "refused " + std::to_string(e.line) + " " + e.reason;
    }
  }
  if (got != expected) {
    std::fprintf(stderr, "expected: %s\ngot:      %s\n", expected.c_str(), got.c_str());
    fail("inference differs from reading with every reader");
  }
}

// The readers take a path, so each input goes into an in-memory file, opened again by
// its /proc path (a new open starts at offset 0); no disk is touched.
class MemFile {
 public:
  MemFile() : fd_(memfd_create("cft_fuzz", 0)) {
    if (fd_ < 0) fail("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(MemFile const&) = delete;
  MemFile& operator=(MemFile const&) = delete;
  ~MemFile() { close(fd_); }

  std::string const& hold(void const* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate failed");
    auto const* p = static_cast<char const*>(data);
    for (std::size_t done = 0; done < size;) {
      ssize_t const n = pwrite(fd_, p + done, size - done, static_cast<off_t>(done));
      if (n <= 0) fail("pwrite failed");
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// The reader's result must be a well-formed instance: offsets that describe `idxs`, one
// cost per column, every row index inside the row lists, and row lists that are exactly
// the transpose of the columns (recomputed here apart from the library).
void check_instance(cft::Instance const& inst) {
  auto const& begs = inst.cols.begs;
  if (begs.empty() || begs.front() != 0 || begs.back() != inst.cols.idxs.size())
    fail("column offsets do not describe idxs");
  for (std::size_t i = 1; i < begs.size(); ++i)
    if (begs[i] < begs[i - 1]) fail("column offsets decrease");
  std::size_t const ncols = begs.size() - 1;
  if (inst.costs.size() != ncols) fail("cost count differs from column count");
  std::vector<std::vector<cft::ColIdx>> rows(inst.rows.size());
  for (std::size_t j = 0; j < ncols; ++j)
    for (std::size_t k = begs[j]; k < begs[j + 1]; ++k) {
      cft::RowIdx const r = inst.cols.idxs[k];
      if (r < 0 || static_cast<std::size_t>(r) >= rows.size()) fail("row index outside the rows");
      rows[static_cast<std::size_t>(r)].push_back(static_cast<cft::ColIdx>(j));
    }
  if (rows != inst.rows) fail("row lists are not the transpose of the columns");
}

// True when the columns `sol` exist in `inst` and cover every row of it.
bool is_cover(cft::Instance const& inst, std::vector<cft::ColIdx> const& sol) {
  std::vector<char> covered(inst.rows.size(), 0);
  for (cft::ColIdx j : sol) {
    if (j < 0 || static_cast<std::size_t>(j) >= inst.cols.size()) return false;
    for (cft::RowIdx r : inst.cols[static_cast<std::size_t>(j)])
      covered[static_cast<std::size_t>(r)] = 1;
  }
  for (char c : covered)
    if (c == 0) return false;
  return true;
}

// Solves the instance, if it prepares, from the file's initial solution and checks the
// answer: the initial solution taken over as given, or a cover with the float sum of its
// columns' costs (the solver adds the fixed columns' cost to the rest's, so the sum may
// differ by the rounding of a regrouped float sum), and a bound not above it.
void solve_and_check(cft::FileData& file, std::size_t seed) {
  cft::Instance& inst = file.inst;
  try {
    inst.prepare();
  } catch (std::runtime_error const&) {
    return;
  } catch (std::length_error const&) {
    return;
  }
  cft::Environment env;
  env.verbose = 0;
  env.heur_iters = 1 + seed % 8;
  env.time_limit = 0.002;
  cft::Solution const& init = file.init_sol;
  cft::CftResult res;
  try {
    res = cft::run(env, inst, init);
  } catch (std::invalid_argument const&) {
    // Refused up front: an initial solution that is not a cover.
    if (init.idxs.empty() || is_cover(inst, init.idxs)) fail("run refused a valid start");
    return;
  } catch (std::runtime_error const&) {
    // Refused up front: the readers pass negative costs through, which the search refuses.
    for (float c : inst.costs)
      if (!(c >= 0.0F) || std::isinf(c)) return;
    fail("run refused a prepared instance");
  }
  auto const& sol = res.sol;
  // The start comes back as given, a column listed twice kept once.
  std::vector<cft::ColIdx> start;
  for (cft::ColIdx j : init.idxs)
    if (std::find(start.begin(), start.end(), j) == start.end()) start.push_back(j);
  if (!init.idxs.empty() && sol.idxs == start && sol.cost == init.cost) return;
  if (inst.rows.empty()) return;
  if (!is_cover(inst, sol.idxs)) fail("run returned a solution that is not a cover");
  double exact = 0.0;
  float sum = 0.0F;
  for (cft::ColIdx j : sol.idxs) {
    exact += inst.costs[static_cast<std::size_t>(j)];
    sum += inst.costs[static_cast<std::size_t>(j)];
  }
  double const tol = 2.0 * static_cast<double>(sol.idxs.size()) * FLT_EPSILON * exact;
  if (sol.cost != sum && !(std::fabs(static_cast<double>(sol.cost) - sum) <= tol))
    fail("run returned a cost that is not the sum of its columns' costs");
  if (!init.idxs.empty() && !(sol.cost < init.cost)) fail("run replaced its start by no better");
  double const lb_tol = static_cast<double>(inst.rows.size() + inst.cols.size()) * FLT_EPSILON *
                        std::fmax(exact, std::fabs(static_cast<double>(res.dual.lb)));
  if (static_cast<double>(res.dual.lb) > static_cast<double>(sol.cost) + lb_tol)
    fail("run returned a lower bound above its solution's cost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static MemFile input;
  static MemFile instance;
  cft::Environment env;
  env.verbose = 0;
  if constexpr (fuzz_initsol) {
    env.parser = "SCP";
    env.inst_path = instance.hold(initsol_instance.data(), initsol_instance.size());
    env.initsol_path = input.hold(data, size);
  } else {
    env.parser = std::string(format);
    env.inst_path = input.hold(data, size);
  }

  if constexpr (!fuzz_initsol) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const hint = static_cast<cft::TextFormat>(size % 6 == 5 ? 0 : size % 6);
    check_inference(text, size % 6 == 5 ? std::nullopt : std::optional(hint), size % 64);
  }
  if constexpr (fuzz_lp) {
    try {
      check_text_instance(cft::read_text(
          std::string_view(reinterpret_cast<char const*>(data), size), cft::TextFormat::lp));
    } catch (cft::TextReadError const&) {
    }
    return 0;
  }

  cft::FileData file;
  try {
    file = cft::parse_inst_and_initsol(env);
  } catch (std::invalid_argument const&) {
    return 0;
  } catch (std::out_of_range const&) {
    return 0;
  } catch (std::length_error const&) {
    return 0;
  }
  check_instance(file.inst);
  solve_and_check(file, size);
  return 0;
}
