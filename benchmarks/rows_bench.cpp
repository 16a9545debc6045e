// Memory per nonzero and time per refinement pass of the search with 16-bit rows
// (Instance) or, with --wide, 32-bit rows (WideInstance), to compare the two widths on one
// instance and to size the wide search on instances beyond 32767 rows. Not a test: the
// figures depend on the machine. Build with -DCFT_BUILD_BENCHMARKS=ON in a Release build.
// Usage:
//   rows_bench [--wide] [--log FILE] file FORMAT PATH [time_limit]   (RAIL, SCP, MPS, CVRP)
//   rows_bench [--wide] [--log FILE] random ROWS COLS DENSITY [time_limit] [unit]
//   rows_bench [--wide] [--log FILE] raillike ROWS COLS [time_limit]
// --log writes the search's progress lines (verbose 3: every three-phase iteration) to FILE.
// Generated instances come from a fixed seed and are built in memory; a file is read as
// 16-bit rows (at most 32767) and copied to 32-bit ones with --wide.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/io/read_instance.hpp"

namespace {

using cft::ColIdx;

double now_seconds() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count()) /
         1e6;
}

// Peak resident set size of this process so far, in bytes.
std::size_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The bytes the instance's lists hold (sizes, not capacities): the row index of each
// entry, its column index in the row lists, and the per-column and per-row overhead.
template <typename Row>
std::size_t instance_bytes(cft::BasicInstance<Row> const& inst) {
  std::size_t bytes =
      inst.cols.idxs.size() * sizeof(Row) + inst.cols.begs.size() * sizeof(std::size_t) +
      inst.costs.size() * sizeof(float) + inst.rows.size() * sizeof(std::vector<ColIdx>);
  for (auto const& row : inst.rows) bytes += row.size() * sizeof(ColIdx);
  return bytes;
}

// Each entry present with probability `density` (drawn as geometric gaps, so the cost is
// per nonzero), every row covered at least once; costs 1..100 or all 1.
template <typename Row>
cft::BasicInstance<Row> random_instance(long nrows, long ncols, double density, bool unit) {
  std::mt19937_64 rng(1);
  std::geometric_distribution<long> gap(density);
  std::uniform_int_distribution<long> pick_col(0, ncols - 1);
  std::uniform_int_distribution<int> cost(1, 100);
  std::vector<std::vector<Row>> cols(static_cast<std::size_t>(ncols));
  std::vector<char> covered(static_cast<std::size_t>(nrows), 0);
  for (long j = 0; j < ncols; ++j)
    for (long r = gap(rng); r < nrows; r += 1 + gap(rng)) {
      cols[static_cast<std::size_t>(j)].push_back(static_cast<Row>(r));
      covered[static_cast<std::size_t>(r)] = 1;
    }
  for (long r = 0; r < nrows; ++r)
    if (!covered[static_cast<std::size_t>(r)]) {
      auto& col = cols[static_cast<std::size_t>(pick_col(rng))];
      col.insert(std::lower_bound(col.begin(), col.end(), static_cast<Row>(r)),
                 static_cast<Row>(r));
    }
  cft::BasicInstance<Row> inst;
  for (auto& col : cols) {
    inst.add(col, unit ? 1.0F : static_cast<float>(cost(rng)));
    std::vector<Row>().swap(col);
  }
  inst.prepare();
  return inst;
}

// Like crew scheduling: columns of 3 to 17 distinct rows, most of them near each other
// (a duty's trips are close in time), costs that grow with the size; every row is
// covered by a column of its own at a high cost.
template <typename Row>
cft::BasicInstance<Row> raillike_instance(long nrows, long ncols) {
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int> len(3, 17);
  std::uniform_int_distribution<long> start(0, nrows - 1);
  std::uniform_int_distribution<long> step(1, 60);
  std::uniform_int_distribution<int> extra(0, 40);
  cft::BasicInstance<Row> inst;
  std::vector<Row> col;
  for (long r = 0; r < nrows && r < ncols; ++r) inst.add({static_cast<Row>(r)}, 200.0F);
  for (long j = nrows; j < ncols; ++j) {
    col.clear();
    long r = start(rng);
    for (int k = len(rng); k > 0 && r < nrows; --k, r += step(rng))
      col.push_back(static_cast<Row>(r));
    inst.add(col, static_cast<float>(col.size() * 10 + static_cast<std::size_t>(extra(rng))));
  }
  inst.prepare();
  return inst;
}

// The end times of the passes, read from the refinement's progress lines.
std::vector<double> pass_end_times(std::string const& log) {
  std::regex const line(R"(REFN> +\d+: Fixed cost .*, time ([0-9.]+)s)");
  std::vector<double> ends;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    ends.push_back(std::stod((*it)[1]));
  return ends;
}

// Runs the search with its progress lines sent to a temporary file, and returns them.
template <typename Row>
std::string run_captured(cft::Environment const& env, cft::BasicInstance<Row> const& inst,
                         cft::CftResult& res) {
  std::fflush(stdout);
  FILE* const log = std::tmpfile();
  int const saved = dup(fileno(stdout));
  dup2(fileno(log), fileno(stdout));
  res = cft::run(env, inst, cft::Solution{});
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::rewind(log);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0;) text.append(buf, n);
  std::fclose(log);
  return text;
}

int usage() {
  std::fprintf(stderr,
               "usage: rows_bench [--wide] [--log FILE] file FORMAT PATH [time_limit]\n"
               "       rows_bench [--wide] [--log FILE] random ROWS COLS DENSITY [time_limit] "
               "[unit]\n"
               "       rows_bench [--wide] [--log FILE] raillike ROWS COLS [time_limit]\n");
  return 2;
}

// Builds or reads the instance with `Row` indices and runs the search on it.
template <typename Row>
int bench(std::vector<std::string> const& args, std::string const& log_path) {
  double time_limit = 60.0;
  double const start = now_seconds();
  cft::BasicInstance<Row> inst;
  std::string what;
  if (args[0] == "file" && args.size() >= 3) {
    cft::Environment env;
    env.verbose = 0;
    env.parser = args[1];
    env.inst_path = args[2];
    cft::Instance read = cft::parse_inst_and_initsol(env).inst;
    if constexpr (std::is_same_v<Row, cft::RowIdx>) {
      inst = std::move(read);
    } else {  // the readers give 16-bit rows: copied, and the copy freed before the search
      for (std::size_t j = 0; j < read.cols.size(); ++j)
        inst.add(std::vector<Row>(read.cols[j].begin(), read.cols[j].end()), read.costs[j]);
      inst.prepare();
    }
    if (args.size() > 3) time_limit = std::stod(args[3]);
    what = args[2];
  } else if (args[0] == "random" && args.size() >= 4) {
    bool const unit = args.size() > 5 && args[5] == "unit";
    inst = random_instance<Row>(std::stol(args[1]), std::stol(args[2]), std::stod(args[3]), unit);
    if (args.size() > 4) time_limit = std::stod(args[4]);
    what = "random " + args[1] + " x " + args[2] + " density " + args[3] + (unit ? " unit" : "");
  } else if (args[0] == "raillike" && args.size() >= 3) {
    inst = raillike_instance<Row>(std::stol(args[1]), std::stol(args[2]));
    if (args.size() > 3) time_limit = std::stod(args[3]);
    what = "rail-like " + args[1] + " x " + args[2];
  } else {
    return usage();
  }
  double const built = now_seconds();
  std::size_t const nnz = inst.cols.idxs.size();
  std::size_t const rss_built = peak_rss();

  cft::Environment env;
  env.verbose = log_path.empty() ? 2 : 3;
  env.time_limit = time_limit;
  cft::CftResult res;
  std::string const log = run_captured(env, inst, res);
  if (!log_path.empty()) std::ofstream(log_path) << log;
  double const solved = now_seconds();
  std::vector<double> const ends = pass_end_times(log);

  std::printf("instance     %s: %zu rows, %zu columns, %zu nonzeros (%zu-bit rows)\n", what.c_str(),
              inst.rows.size(), inst.cols.size(), nnz, 8 * sizeof(Row));
  std::printf("build        %.2f s\n", built - start);
  std::printf("instance     %.2f bytes per nonzero (%.1f MB)\n",
              static_cast<double>(instance_bytes(inst)) / static_cast<double>(nnz),
              static_cast<double>(instance_bytes(inst)) / 1e6);
  std::printf(
      "peak RSS     %.1f MB after building, %.1f MB after the search: %.2f bytes per "
      "nonzero\n",
      static_cast<double>(rss_built) / 1e6, static_cast<double>(peak_rss()) / 1e6,
      static_cast<double>(peak_rss()) / static_cast<double>(nnz));
  std::printf("search       %.2f s (limit %g s), cost %.2f, first-pass bound %.2f, %zu columns\n",
              solved - built, time_limit, static_cast<double>(res.sol.cost),
              static_cast<double>(res.dual.lb), res.sol.idxs.size());
  if (!ends.empty()) {
    double const later =
        ends.size() > 1 ? (ends.back() - ends.front()) / static_cast<double>(ends.size() - 1) : 0;
    std::printf("passes       %zu completed: first %.2f s, later ones %.3f s on average\n",
                ends.size(), ends.front(), later);
  } else {
    std::printf("passes       none completed within the limit\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool wide = false;
  std::string log_path;
  for (bool more = true; more;) {
    more = false;
    if (!args.empty() && args[0] == "--wide") {
      wide = true;
      args.erase(args.begin());
      more = true;
    } else if (args.size() >= 2 && args[0] == "--log") {
      log_path = args[1];
      args.erase(args.begin(), args.begin() + 2);
      more = true;
    }
  }
  if (args.empty()) return usage();
  return wide ? bench<cft::WideRowIdx>(args, log_path) : bench<cft::RowIdx>(args, log_path);
}
