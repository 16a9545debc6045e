// The `_engine` module: everything native beyond `_bindings`. The solve entry point runs
// the portfolio with the interpreter lock released; Ctrl-C stops every running solve (a
// second Ctrl-C ends the process with status 130), a SolveControl the solve it is given
// to; NumPy arrays become an Instance without a Python loop; the search's progress lines
// go to a Python callable.
// It uses the Instance, Solution and Environment types that `_bindings` registers, and
// registers WideInstance, the instance of more than 32767 rows (32-bit row indices),
// which every function here takes as well.

#include <fmt/format.h>
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cft/algorithms/limits.hpp"
#include "cft/algorithms/search_params.hpp"
#include "cft/algorithms/validate.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/solve/cost_unit.hpp"
#include "cft/solve/lagrangian_bound.hpp"
#include "cft/solve/mip_backend.hpp"
#include "cft/solve/portfolio.hpp"
#include "cft/solve/solve_control.hpp"
#include "cft/solve/status.hpp"

namespace py = pybind11;

// The tool's reader (bindings/reader.cpp).
void bind_reader(py::module_& m);

namespace {

// ---- Ctrl-C -------------------------------------------------------------------------

// Ctrl-C is an input that every running solve reads and none writes: the handler counts
// interrupts, and each solve compares the count with the one at its start every 20 ms
// (the portfolio asks). A Ctrl-C while a solve that an earlier one interrupted still
// runs ends the process with status 130 at once; interrupts within half a second of the
// last one counted are the same one.
constexpr std::uint64_t no_solve = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> interrupts{0};
// The count at the start of the oldest running solve (no_solve while none runs).
std::atomic<std::uint64_t> oldest_start{no_solve};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the handler needs lock-free counts");

// Interrupts that come within this many nanoseconds of the last one counted are one burst
// and count once: timeout(1) and job schedulers signal the process and then its group.
constexpr std::int64_t burst_ns = 500'000'000;
// When the last counted interrupt came (CLOCK_MONOTONIC); far in the past before any.
std::atomic<std::int64_t> last_counted_ns{std::numeric_limits<std::int64_t>::min() / 2};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the handler needs a lock-free time");

extern "C" void on_sigint(int /*signum*/) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  std::int64_t const t = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  if (t - last_counted_ns.load() < burst_ns) return;  // the same burst
  last_counted_ns.store(t);
  if (interrupts.fetch_add(1) > oldest_start.load()) _exit(130);  // second Ctrl-C
}

// One running solve: notes the interrupt count at its start and, when asked to, keeps the
// SIGINT handler installed; the handler is installed for the first of overlapping solves
// that ask and the previous one restored after the last.
class RunningSolve {
 public:
  explicit RunningSolve(bool handle_sigint) {
    std::lock_guard const lock(mutex);
    if (handle_sigint && handlers == 0) {
      struct sigaction action {};
      action.sa_handler = on_sigint;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      if (sigaction(SIGINT, &action, &previous) != 0)
        throw std::runtime_error("Cannot install the SIGINT handler.");
    }
    handles_sigint_ = handle_sigint;
    if (handle_sigint) ++handlers;
    start_ = interrupts.load();
    starts.insert(start_);
    oldest_start.store(*starts.begin());
  }
  ~RunningSolve() {
    std::lock_guard const lock(mutex);
    starts.erase(starts.find(start_));
    oldest_start.store(starts.empty() ? no_solve : *starts.begin());
    if (handles_sigint_ && --handlers == 0) sigaction(SIGINT, &previous, nullptr);
  }
  RunningSolve(RunningSolve const&) = delete;
  RunningSolve& operator=(RunningSolve const&) = delete;

  /// Returns true once Ctrl-C (or request_stop) came after this solve started.
  [[nodiscard]] bool interrupted() const { return interrupts.load() != start_; }

 private:
  static inline std::mutex mutex;
  static inline std::multiset<std::uint64_t> starts;
  static inline int handlers = 0;
  static inline struct sigaction previous {};
  std::uint64_t start_ = 0;
  bool handles_sigint_ = false;
};

// ---- Array conversion ---------------------------------------------------------------

template <typename T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
using IndexArray = Array<std::int64_t>;

// An array of indices from Python, as 64-bit integers: any integer dtype is taken (SciPy
// gives int32), every other one is refused rather than truncated (a row 1.7 is no row),
// except when the array is empty (an empty list arrives as float64).
IndexArray index_array(py::handle obj, char const* name) {
  auto const arr = py::array::ensure(obj);
  if (!arr)
    throw py::type_error(fmt::format("{} must be an array of integers, got {}.", name,
                                     std::string(py::str(py::type::handle_of(obj)))));
  if (arr.ndim() != 1)
    throw std::invalid_argument(
        fmt::format("{} must be one-dimensional, got {} dimensions.", name, arr.ndim()));
  char const kind = arr.dtype().kind();
  if (arr.size() == 0) return IndexArray(0);
  if (kind != 'i' && kind != 'u')
    throw py::type_error(fmt::format("{} must hold integers, got an array of {}.", name,
                                     std::string(py::str(arr.dtype()))));
  if (kind == 'u' && arr.itemsize() == 8) {  // the one dtype whose values int64 may not hold
    auto const u =
        py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    auto const* v = u.data();
    for (py::ssize_t k = 0; k < u.size(); ++k)
      if (v[k] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::invalid_argument(
            fmt::format("{}[{}] is {}, beyond the range of 64-bit indices.", name, k, v[k]));
  }
  auto converted = IndexArray::ensure(arr);
  if (!converted) throw py::error_already_set();
  return converted;
}

void check_rows_and_costs(std::int64_t nrows, std::size_t ncols, Array<double> const& costs) {
  if (nrows < 0)
    throw std::invalid_argument(fmt::format("nrows must be 0 or more, got {}.", nrows));
  auto const most = static_cast<std::int64_t>(cft::removed_row<cft::WideRowIdx>);
  if (nrows > most)
    throw std::invalid_argument(
        fmt::format("Instance has {} rows; at most {} are supported.", nrows, most));
  if (costs.ndim() != 1)
    throw std::invalid_argument(
        fmt::format("costs must be one-dimensional, got {} dimensions.", costs.ndim()));
  if (static_cast<std::size_t>(costs.shape(0)) != ncols)
    throw std::invalid_argument(
        fmt::format("costs has {} entries but the matrix has {} columns.", costs.size(), ncols));
  auto const c = costs.unchecked<1>();
  // The instance holds single-precision costs: a larger double has no float to become.
  auto const largest = static_cast<double>(std::numeric_limits<float>::max());
  for (py::ssize_t j = 0; j < costs.shape(0); ++j) {
    if (!(c(j) >= 0.0) || !std::isfinite(c(j)))
      throw std::invalid_argument(
          fmt::format("Column {} has cost {}; costs must be finite and non-negative.", j, c(j)));
    if (c(j) > largest)
      throw std::invalid_argument(fmt::format(
          "Column {} has cost {}, beyond the largest single-precision cost {}.", j, c(j), largest));
  }
}

// Checks that indptr splits the nnz entries of indices into columns: it starts at 0,
// never decreases, never passes nnz and ends at it.
void check_indptr(IndexArray const& indptr, std::int64_t nnz) {
  std::int64_t const* p = indptr.data();
  auto const n = indptr.size() - 1;
  if (p[0] != 0)
    throw std::invalid_argument(fmt::format("indptr[0] is {}; indptr must start at 0.", p[0]));
  for (py::ssize_t j = 1; j <= n; ++j) {
    if (p[j] < p[j - 1])
      throw std::invalid_argument(
          fmt::format("indptr[{}] is {}, less than indptr[{}] = {}; indptr must not decrease.", j,
                      p[j], j - 1, p[j - 1]));
    if (p[j] > nnz)
      throw std::invalid_argument(
          fmt::format("indptr[{}] is {}, beyond the {} entries of indices.", j, p[j], nnz));
  }
  if (p[n] != nnz)
    throw std::invalid_argument(fmt::format(
        "indptr[{}] is {}, but indices has {} entries; indptr must end at their number.", n, p[n],
        nnz));
}

// Fills `inst` from checked compressed sparse column arrays; entries whose value is 0 are
// left out (`val` null: every entry is present). Runs without the interpreter lock.
template <cft::RowIndex Row>
void fill_from_csc(cft::BasicInstance<Row>& inst, std::int64_t const* p, std::int64_t const* idx,
                   double const* val, double const* cost, std::size_t ncols, std::int64_t nrows) {
  inst.cols.idxs.reserve(static_cast<std::size_t>(p[ncols]));
  inst.cols.begs.reserve(ncols + 1);
  inst.costs.reserve(ncols);
  for (std::size_t j = 0; j < ncols; ++j) {
    for (std::int64_t k = p[j]; k < p[j + 1]; ++k) {
      if (idx[k] < 0 || idx[k] >= nrows)
        throw std::invalid_argument(fmt::format(
            "indices[{}] is {} (in column {}) but the matrix has {} rows.", k, idx[k], j, nrows));
      if (val == nullptr || val[k] != 0.0) inst.cols.idxs.push_back(static_cast<Row>(idx[k]));
    }
    inst.cols.begs.push_back(inst.cols.idxs.size());
    inst.costs.push_back(static_cast<float>(cost[j]));
  }
  cft::fill_rows_from_cols(inst.cols, static_cast<Row>(nrows), inst.rows);
}

// Builds columns from compressed sparse column arrays; entries whose value is 0 are left
// out (`data` None: every entry is present, and no array of ones need be made) and each column
// keeps its rows in the given order (as the file readers keep a file's order). The rows lists
// follow from the columns. Every array is checked before any entry is read through another. Returns
// an Instance of `_bindings` for at most 32767 rows, else a WideInstance.
py::object from_csc(py::object const& indptr_in, py::object const& indices_in,
                    std::optional<Array<double>> const& data, std::int64_t nrows,
                    Array<double> const& costs) {
  IndexArray const indptr = index_array(indptr_in, "indptr");
  IndexArray const indices = index_array(indices_in, "indices");
  if (indptr.size() < 1)
    throw std::invalid_argument(
        "indptr must have at least one entry (one more than the number of columns).");
  auto const ncols = static_cast<std::size_t>(indptr.size() - 1);
  if (data && data->ndim() != 1)
    throw std::invalid_argument(
        fmt::format("data must be one-dimensional, got {} dimensions.", data->ndim()));
  if (data && data->size() != indices.size())
    throw std::invalid_argument(
        fmt::format("data has {} entries but indices has {}; each entry needs its value.",
                    data->size(), indices.size()));
  check_rows_and_costs(nrows, ncols, costs);
  auto const nnz = static_cast<std::int64_t>(indices.size());
  check_indptr(indptr, nnz);

  auto const build = [&](auto& inst) {
    py::gil_scoped_release const release;
    fill_from_csc(inst, indptr.data(), indices.data(), data ? data->data() : nullptr, costs.data(),
                  ncols, nrows);
  };
  if (nrows <= static_cast<std::int64_t>(cft::removed_row<cft::RowIdx>)) {
    cft::Instance inst;
    build(inst);
    return py::cast(std::move(inst));
  }
  cft::WideInstance inst;
  build(inst);
  return py::cast(std::move(inst));
}

// Sorts coordinate entries by column (a counting sort) into CSC arrays. Everything is
// checked first: the costs fix the number of columns before any array is sized by it.
py::object from_coo(py::object const& row_in, py::object const& col_in, Array<double> const& data,
                    std::int64_t nrows, std::int64_t ncols, Array<double> const& costs) {
  IndexArray const row = index_array(row_in, "row");
  IndexArray const col = index_array(col_in, "col");
  if (data.ndim() != 1)
    throw std::invalid_argument(
        fmt::format("data must be one-dimensional, got {} dimensions.", data.ndim()));
  if (row.size() != col.size() || row.size() != data.size())
    throw std::invalid_argument(fmt::format("row, col and data differ in length: {}, {} and {}.",
                                            row.size(), col.size(), data.size()));
  if (ncols < 0)
    throw std::invalid_argument(fmt::format("ncols must be 0 or more, got {}.", ncols));
  check_rows_and_costs(nrows, static_cast<std::size_t>(ncols), costs);
  auto const n = static_cast<std::size_t>(ncols);
  auto const nnz = static_cast<std::size_t>(row.size());
  std::int64_t const* r = row.data();
  std::int64_t const* c = col.data();
  for (std::size_t k = 0; k < nnz; ++k) {
    if (c[k] < 0 || c[k] >= ncols)
      throw std::invalid_argument(
          fmt::format("col[{}] is {} but the matrix has {} columns.", k, c[k], ncols));
    if (r[k] < 0 || r[k] >= nrows)
      throw std::invalid_argument(
          fmt::format("row[{}] is {} but the matrix has {} rows.", k, r[k], nrows));
  }
  Array<std::int64_t> indptr(static_cast<py::ssize_t>(n + 1));
  Array<std::int64_t> indices(static_cast<py::ssize_t>(nnz));
  Array<double> values(static_cast<py::ssize_t>(nnz));
  {
    double const* v = data.data();
    std::int64_t* p = indptr.mutable_data();
    std::int64_t* idx = indices.mutable_data();
    double* val = values.mutable_data();
    py::gil_scoped_release const release;
    std::fill(p, p + n + 1, 0);
    for (std::size_t k = 0; k < nnz; ++k) ++p[c[k] + 1];
    for (std::size_t j = 0; j < n; ++j) p[j + 1] += p[j];
    std::vector<std::int64_t> next(p, p + n);
    for (std::size_t k = 0; k < nnz; ++k) {
      auto const at = next[static_cast<std::size_t>(c[k])]++;
      idx[at] = r[k];
      val[at] = v[k];
    }
  }
  return from_csc(indptr, indices, values, nrows, costs);
}

// ---- Solve --------------------------------------------------------------------------

/// The settings of one solve, checked by `solve` (check_options) before any work.
struct Options {
  std::size_t threads = 0;  ///< 0: one per CPU this process may use
  std::uint64_t seed = 0;
  std::uint64_t runs = 0;
  double time_limit = std::numeric_limits<double>::infinity();
  double elapsed = 0.0;
  std::optional<cft::SearchParams> params;
  std::optional<bool> exact_first_run;
  std::string restarts = "local";
  std::string search = "both";
  std::optional<std::uint64_t> local_stale_moves;
  double tick = 0.1;
  bool handle_sigint = true;
  std::size_t first_worker = 0;
  std::string mip;               ///< the MIP worker's back end: "highs", "cbc", or "" for none
  std::optional<double> gap;     ///< stop at this relative gap; None: no such rule
  std::optional<double> target;  ///< stop at a cover of at most this cost; None: no such rule
};

/// A point of a solve's trace, its bound as the report states bounds.
struct TraceRow {
  double time = 0.0;
  double cost = 0.0;  ///< inf before the first cover
  double bound = 0.0;
  bool cover = false;  ///< the cover improved (else the bound did)
  std::string method;
  std::size_t worker = 0;
};

/// A better cover, passed to the cover callable.
struct CoverFound {
  std::vector<cft::ColIdx> columns;
  double cost = 0.0;  ///< summed in double precision
  double time = 0.0;
  std::string method;
  std::size_t worker = 0;
};

/// What a solve returns to Python.
struct SolveReport {
  std::vector<cft::ColIdx> columns;
  double cost = 0.0;
  double bound = 0.0;
  double first_pass_bound = 0.0;
  cft::SolveStatus status = cft::SolveStatus::finished;
  std::uint64_t runs = 0;
  std::size_t threads = 1;
  std::uint64_t seed = 0;
  double best_time = 0.0;
  double time = 0.0;
  std::string proved_by;  ///< "bound" or "mip" for status optimal, else ""
  bool mip_ran = false;
  std::string mip_error;
  std::vector<TraceRow> trace;
};

/// The shared state passed to the progress callable at every tick.
struct Progress {
  double elapsed = 0.0;
  double time_limit = 0.0;
  bool has_cover = false;
  double cost = 0.0;
  double bound = 0.0;
  std::uint64_t runs = 0;
  std::uint64_t passes = 0;
};

cft::RestartPolicy restart_policy(std::string const& name) {
  if (name == "scratch") return cft::RestartPolicy::scratch;
  if (name == "incumbent") return cft::RestartPolicy::from_incumbent;
  if (name == "alternate") return cft::RestartPolicy::alternate;
  if (name == "local") return cft::RestartPolicy::local;
  throw std::invalid_argument(fmt::format(
      "restarts must be 'scratch', 'incumbent', 'alternate' or 'local', got '{}'.", name));
}

cft::SearchMode search_mode(std::string const& name) {
  if (name == "lagrangian") return cft::SearchMode::lagrangian;
  if (name == "local") return cft::SearchMode::local;
  if (name == "both") return cft::SearchMode::both;
  throw std::invalid_argument(
      fmt::format("search must be 'lagrangian', 'local' or 'both', got '{}'.", name));
}

std::size_t default_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    return std::min(cft::max_threads, static_cast<std::size_t>(std::max(1, CPU_COUNT(&set))));
  return 1;
}

// Checks every setting of `opt` and turns them into the portfolio's options; the
// callbacks are set by the caller.
cft::SolveOptions check_options(Options const& opt, cft::Environment const& env) {
  if (std::isnan(opt.time_limit) || opt.time_limit < 0.0)
    throw std::invalid_argument(fmt::format(
        "time_limit must be a non-negative number of seconds, got {}.", opt.time_limit));
  // Both become clock durations in nanoseconds, which hold about 292 years: larger
  // values (or infinite ones) have no duration to become.
  constexpr double longest = 1e9;
  if (!(opt.tick > 0.0))
    throw std::invalid_argument(fmt::format("tick must be positive, got {}.", opt.tick));
  if (opt.tick > longest)
    throw std::invalid_argument(
        fmt::format("tick must be at most {} seconds, got {}.", longest, opt.tick));
  if (std::isnan(opt.elapsed) || std::isinf(opt.elapsed))
    throw std::invalid_argument(
        fmt::format("elapsed must be a finite number of seconds, got {}.", opt.elapsed));
  if (opt.threads > cft::max_threads)
    throw std::invalid_argument(fmt::format(
        "threads must be 0 (one per CPU) or at most {}, got {}.", cft::max_threads, opt.threads));
  // Worker indices stay far from overflow: a portfolio of at most this many workers.
  constexpr std::size_t most_workers = std::size_t{1} << 32U;
  if (opt.first_worker > most_workers)
    throw std::invalid_argument(
        fmt::format("first_worker must be at most {}, got {}.", most_workers, opt.first_worker));
  if (opt.local_stale_moves && *opt.local_stale_moves == 0)
    throw std::invalid_argument("local_stale_moves must be at least 1, got 0.");
  cft::SolveOptions o;
  o.clock.start -= std::chrono::duration_cast<cft::SolveClock::Clock::duration>(
      std::chrono::duration<double>(std::clamp(opt.elapsed, 0.0, longest)));
  o.clock.time_limit = opt.time_limit;
  o.threads = opt.threads == 0 ? default_threads() : opt.threads;
  o.first_worker = opt.first_worker;
  o.seed = opt.seed;
  o.runs = opt.runs;
  o.env = env;
  if (opt.params) o.params = *opt.params;
  // By default worker 0 starts with the published search only when no time limit cuts
  // it, where it repeats `run`; under a time limit every run uses the stronger limits.
  o.exact_first_run = opt.exact_first_run.value_or(std::isinf(opt.time_limit));
  o.restarts = restart_policy(opt.restarts);
  o.search = search_mode(opt.search);
  if (opt.local_stale_moves) o.local.max_stale_moves = *opt.local_stale_moves;
  o.tick_seconds = opt.tick;
  if (opt.mip == "highs")
    o.mip = cft::mip_solver(cft::MipBackend::highs);
  else if (opt.mip == "cbc")
    o.mip = cft::mip_solver(cft::MipBackend::cbc);
  else if (!opt.mip.empty())
    throw std::invalid_argument(
        fmt::format("mip must be 'highs', 'cbc' or '' (none), got '{}'.", opt.mip));
  if (opt.gap) {
    if (!(*opt.gap >= 0.0) || std::isinf(*opt.gap))
      throw std::invalid_argument(
          fmt::format("gap must be a finite number of at least 0, got {}.", *opt.gap));
    o.stop_rules.gap = *opt.gap;
  }
  if (opt.target) {
    if (!std::isfinite(*opt.target))
      throw std::invalid_argument(
          fmt::format("target must be a finite number, got {}.", *opt.target));
    o.stop_rules.target = *opt.target;
  }
  return o;
}

// Solves `inst`, or a prepared copy of it when its row lists are stale (built by `add`
// without `prepare`): the caller's instance stays as it was.
template <cft::RowIndex Row>
cft::SolveResult solve_prepared(cft::BasicInstance<Row> const& inst, cft::Solution const& initial,
                                cft::SolveOptions const& o) {
  if (!cft::rows_are_stale(inst)) return cft::solve_in_cost_unit(inst, initial, o);
  cft::BasicInstance<Row> ready = inst;
  ready.prepare();
  return cft::solve_in_cost_unit(ready, initial, o);
}

SolveReport solve(py::object const& inst, cft::Solution const& initial, cft::Environment const& env,
                  Options const& opt, py::object const& log, py::object const& progress,
                  py::object const& cover, cft::SolveControl* control) {
  bool const narrow = py::isinstance<cft::Instance>(inst);
  if (!narrow && !py::isinstance<cft::WideInstance>(inst))
    throw py::type_error(
        fmt::format("inst must be a cft._bindings.Instance or a cft._engine.WideInstance, got {}.",
                    std::string(py::str(py::type::handle_of(inst)))));
  cft::SolveOptions o = check_options(opt, env);
  o.control = control;
  if (!log.is_none())
    o.on_line = [&log](std::string_view line) {
      py::gil_scoped_acquire const gil;
      log(py::str(line.data(), line.size()));
    };
  // Every tick also gives Python's own signal handlers a chance (a KeyboardInterrupt
  // from a thread that could not install the stop handler ends the solve).
  o.on_tick = [&](cft::IncumbentView const& v) {
    py::gil_scoped_acquire const gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none())
      progress(Progress{o.clock.elapsed(), opt.time_limit, v.has_cover, v.cost, v.bound, v.runs,
                        v.passes});
  };
  auto const& costs = narrow ? inst.cast<cft::Instance const&>().costs
                             : inst.cast<cft::WideInstance const&>().costs;
  // A cover's cost in double precision: a float sum may lie a few ulps off the exact one.
  auto const exact_cost = [&costs](std::vector<cft::ColIdx> const& cols) {
    double sum = 0.0;
    for (cft::ColIdx j : cols) sum += static_cast<double>(costs[static_cast<std::size_t>(j)]);
    return sum;
  };
  if (!cover.is_none())
    o.on_cover = [&cover, &exact_cost](cft::FoundCover const& found) {
      CoverFound told{found.sol.idxs, exact_cost(found.sol.idxs), found.time,
                      std::string(cft::method_name(found.origin.method)), found.origin.worker};
      py::gil_scoped_acquire const gil;
      cover(std::move(told));
    };

  RunningSolve const running(opt.handle_sigint);
  o.interrupt = [&running] { return running.interrupted(); };
  cft::SolveResult res;
  if (narrow) {
    auto const& narrow_inst = inst.cast<cft::Instance const&>();
    py::gil_scoped_release const release;
    res = solve_prepared(narrow_inst, initial, o);
  } else {
    auto const& wide_inst = inst.cast<cft::WideInstance const&>();
    py::gil_scoped_release const release;
    res = solve_prepared(wide_inst, initial, o);
  }
  SolveReport r;
  double const cost = exact_cost(res.sol.idxs);
  // With whole-number costs no cover costs less than the bound rounded up.
  bool const integral = narrow ? cft::integer_costs(inst.cast<cft::Instance const&>())
                               : cft::integer_costs(inst.cast<cft::WideInstance const&>());
  auto const shown_bound = [integral](double bound, double cover_cost) {
    if (integral && bound > 0.0) bound = std::ceil(bound - 1e-9 * std::max(1.0, std::fabs(bound)));
    return std::min(bound, cover_cost);
  };
  double const inf = std::numeric_limits<double>::infinity();
  r.bound = shown_bound(res.bound, res.sol.idxs.empty() ? inf : cost);
  r.trace.reserve(res.trace.size());
  for (cft::TracePoint const& t : res.trace)
    r.trace.push_back({t.time, t.cost, shown_bound(t.bound, t.cost), t.cover,
                       std::string(cft::method_name(t.origin.method)), t.origin.worker});
  r.columns = std::move(res.sol.idxs);
  r.cost = cost;
  if (res.status == cft::SolveStatus::optimal) r.proved_by = res.proved_by_mip ? "mip" : "bound";
  r.mip_ran = res.mip_ran;
  r.mip_error = res.mip_error;
  r.first_pass_bound = std::max(0.0, static_cast<double>(res.dual.lb));
  r.status = res.status;
  r.runs = res.runs;
  r.threads = o.threads;
  r.seed = opt.seed;
  r.best_time = res.best_time;
  r.time = res.time;
  if (res.callback_error) {
    // The callback's exception carries the report, so that its result is not lost.
    try {
      std::rethrow_exception(res.callback_error);
    } catch (py::error_already_set& err) {
      try {
        err.value().attr("report") = py::cast(std::move(r));
      } catch (py::error_already_set const&) {  // an exception that takes no attribute
      }
      throw;
    }
  }
  return r;
}

// ---- Arrays of an instance ---------------------------------------------------------------

// A new read-only NumPy array holding `n` values of `data`, converted to T.
template <typename T, typename U>
py::array_t<T> frozen_copy(U const* data, std::size_t n) {
  py::array_t<T> out(static_cast<py::ssize_t>(n));
  T* dst = out.mutable_data();
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(data[i]);
  out.attr("setflags")(py::arg("write") = false);
  return out;
}

// costs, col_begs, col_rows, row_begs, row_cols of an instance, each copied once: the
// row arrays are the column lists transposed (rows in the order of their columns), so
// they agree with the column lists whether or not the instance was prepared.
template <typename Inst>
py::tuple arrays_of(Inst const& inst) {
  auto const& cols = inst.cols;
  std::size_t nrows = inst.rows.size();
  for (auto r : cols.idxs) nrows = std::max(nrows, static_cast<std::size_t>(r) + 1);
  std::vector<std::int64_t> row_begs(nrows + 1, 0);
  for (auto r : cols.idxs) ++row_begs[static_cast<std::size_t>(r) + 1];
  for (std::size_t r = 0; r < nrows; ++r) row_begs[r + 1] += row_begs[r];
  std::vector<std::int64_t> row_cols(cols.idxs.size());
  std::vector<std::int64_t> next(row_begs.begin(), row_begs.end() - 1);
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (auto r : cols[j])
      row_cols[static_cast<std::size_t>(next[static_cast<std::size_t>(r)]++)] =
          static_cast<std::int64_t>(j);
  return py::make_tuple(frozen_copy<float>(inst.costs.data(), inst.costs.size()),
                        frozen_copy<std::int64_t>(cols.begs.data(), cols.begs.size()),
                        frozen_copy<std::int32_t>(cols.idxs.data(), cols.idxs.size()),
                        frozen_copy<std::int64_t>(row_begs.data(), row_begs.size()),
                        frozen_copy<std::int64_t>(row_cols.data(), row_cols.size()));
}

py::tuple instance_arrays(py::object const& inst) {
  if (py::isinstance<cft::Instance>(inst)) return arrays_of(inst.cast<cft::Instance const&>());
  if (py::isinstance<cft::WideInstance>(inst))
    return arrays_of(inst.cast<cft::WideInstance const&>());
  throw py::type_error("instance_arrays takes an Instance or a WideInstance");
}

// ---- Classes ------------------------------------------------------------------------

void bind_wide_instance(py::module_& m) {
  using Mat = cft::SparseBinMat<cft::WideRowIdx>;
  py::class_<Mat>(m, "WideSparseBinMat", "The column lists of a WideInstance (read only).")
      .def_readonly("idxs", &Mat::idxs)
      .def_readonly("begs", &Mat::begs)
      .def("__len__", [](Mat const& self) { return self.size(); });
  using Inst = cft::WideInstance;
  py::class_<Inst>(m, "WideInstance", py::dynamic_attr(),
                   "An instance of more than 32767 rows, as from_csc and from_coo build it.")
      .def_readonly("cols", &Inst::cols)
      .def_readonly("rows", &Inst::rows)
      .def_readonly("costs", &Inst::costs)
      .def("copy", [](Inst const& self) { return Inst(self); })
      // As cft.Instance gives them (cft/solver/arrays.py), kept in the instance's __dict__.
      .def_property_readonly(
          "arrays",
          [](py::object const& self) {
            return py::module_::import("cft.solver.arrays").attr("instance_arrays")(self);
          },
          "The instance as read-only NumPy arrays (an InstanceArrays), built on first use.")
      .def(
          "column_rows",
          [](py::object const& self, py::object const& j) {
            return self.attr("arrays").attr("column_rows")(j);
          },
          py::arg("j"), "The rows that column j covers, as listed: a read-only view.")
      .def(
          "row_columns",
          [](py::object const& self, py::object const& i) {
            return self.attr("arrays").attr("row_columns")(i);
          },
          py::arg("i"), "The columns that cover row i, increasing: a read-only view.")
      .def("__repr__", [](Inst const& self) {
        return fmt::format("WideInstance({} rows, {} columns, {} nonzeros)", self.rows.size(),
                           self.cols.size(), self.cols.idxs.size());
      });
}

void bind_search_params(py::module_& m) {
  using P = cft::SearchParams;
  py::class_<P>(m, "SearchParams", "The limits of the search; the defaults are the solve path's.")
      .def(py::init([] { return cft::tuned_search_params(); }))
      .def_static(
          "published", [] { return P{}; }, "Returns the published method's limits.")
      .def_readwrite("first_iters_per_row", &P::first_iters_per_row)
      .def_readwrite("later_iters_per_row", &P::later_iters_per_row)
      .def_readwrite("step_check_period", &P::step_check_period)
      .def_readwrite("step_halve_spread", &P::step_halve_spread)
      .def_readwrite("step_grow_spread", &P::step_grow_spread)
      .def_readwrite("halve_only_when_stalled", &P::halve_only_when_stalled)
      .def_readwrite("exit_check_period", &P::exit_check_period)
      .def_readwrite("published_later_phases", &P::published_later_phases)
      .def_readwrite("check_stop_often", &P::check_stop_often)
      .def_readwrite("first_phase_time_share", &P::first_phase_time_share,
                     "Under a time limit, the first phase ends after this share of the time left.")
      .def_readwrite("first_phase_stall_seconds", &P::first_phase_stall_seconds,
                     "Under a time limit, the first phase ends after this many seconds without "
                     "a gain of the bound.")
      .def("__repr__", [](P const& p) {
        return fmt::format(
            "SearchParams(first_iters_per_row={}, later_iters_per_row={}, step_check_period={}, "
            "step_halve_spread={}, step_grow_spread={}, halve_only_when_stalled={}, "
            "exit_check_period={}, check_stop_often={}, first_phase_time_share={}, "
            "first_phase_stall_seconds={})",
            p.first_iters_per_row, p.later_iters_per_row, p.step_check_period, p.step_halve_spread,
            p.step_grow_spread, p.halve_only_when_stalled, p.exit_check_period, p.check_stop_often,
            p.first_phase_time_share, p.first_phase_stall_seconds);
      });
}

void bind_options(py::module_& m) {
  Options const d;
  py::class_<Options>(m, "SolveOptions",
                      "The settings of one solve; solve checks them and names a bad one.")
      .def(py::init<std::size_t, std::uint64_t, std::uint64_t, double, double,
                    std::optional<cft::SearchParams>, std::optional<bool>, std::string, std::string,
                    std::optional<std::uint64_t>, double, bool, std::size_t, std::string,
                    std::optional<double>, std::optional<double>>(),
           py::kw_only(), py::arg("threads") = d.threads, py::arg("seed") = d.seed,
           py::arg("runs") = d.runs, py::arg("time_limit") = d.time_limit,
           py::arg("elapsed") = d.elapsed, py::arg("params") = py::none(),
           py::arg("exact_first_run") = py::none(), py::arg("restarts") = d.restarts,
           py::arg("search") = d.search, py::arg("local_stale_moves") = py::none(),
           py::arg("tick") = d.tick, py::arg("handle_sigint") = d.handle_sigint,
           py::arg("first_worker") = d.first_worker, py::arg("mip") = d.mip,
           py::arg("gap") = py::none(), py::arg("target") = py::none())
      .def_readwrite("threads", &Options::threads, "Workers; 0: one per CPU this process may use.")
      .def_readwrite("seed", &Options::seed)
      .def_readwrite("runs", &Options::runs,
                     "Runs per worker; 0: one without a time limit, no cap with one.")
      .def_readwrite("time_limit", &Options::time_limit, "Seconds, counted from `elapsed` ago.")
      .def_readwrite("elapsed", &Options::elapsed, "Seconds of the time limit already spent.")
      .def_readwrite("params", &Options::params, "SearchParams; None: the solve path's.")
      .def_readwrite("exact_first_run", &Options::exact_first_run,
                     "Worker 0's first run with the published limits; None: without a time limit.")
      .def_readwrite("restarts", &Options::restarts,
                     "'scratch', 'incumbent', 'alternate' or 'local'.")
      .def_readwrite("search", &Options::search, "'both', 'lagrangian' or 'local'.")
      .def_readwrite("local_stale_moves", &Options::local_stale_moves,
                     "A local search ends after this many moves without a better cover.")
      .def_readwrite("tick", &Options::tick, "Seconds between two progress calls.")
      .def_readwrite("handle_sigint", &Options::handle_sigint,
                     "Ctrl-C stops every running solve (a second one ends the process).")
      .def_readwrite("first_worker", &Options::first_worker,
                     "The portfolio index of this call's first worker (seeds and restarts).")
      .def_readwrite("mip", &Options::mip,
                     "The MIP worker's back end: 'highs', 'cbc', or '' for no MIP worker.")
      .def_readwrite("gap", &Options::gap,
                     "Stop once (cost - bound) / cost is at most this (status 'gap reached'); "
                     "None: never.")
      .def_readwrite("target", &Options::target,
                     "Stop once a cover costs at most this (status 'target reached'); None: never.")
      .def("__repr__", [](Options const& o) {
        auto const rule = [](std::optional<double> v) {
          return v ? fmt::format("{}", *v) : std::string("None");
        };
        return fmt::format(
            "SolveOptions(threads={}, seed={}, runs={}, time_limit={}, elapsed={}, restarts='{}', "
            "search='{}', tick={}, handle_sigint={}, first_worker={}, mip='{}', gap={}, target={})",
            o.threads, o.seed, o.runs, o.time_limit, o.elapsed, o.restarts, o.search, o.tick,
            o.handle_sigint ? "True" : "False", o.first_worker, o.mip, rule(o.gap), rule(o.target));
      });
}

void bind_reports(py::module_& m) {
  py::enum_<cft::SolveStatus> status(m, "Status", "How a solve ended; str() gives it in words.");
  status.value("optimal", cft::SolveStatus::optimal)
      .value("time_limit", cft::SolveStatus::time_limit)
      .value("interrupted", cft::SolveStatus::interrupted)
      .value("finished", cft::SolveStatus::finished)
      .value("worker_lost", cft::SolveStatus::worker_lost)
      .value("target_reached", cft::SolveStatus::target_reached)
      .value("gap_reached", cft::SolveStatus::gap_reached);
  // Replaces enum_'s own __str__ ("Status.time_limit"): the words the tool shows.
  status.attr("__str__") =
      py::cpp_function([](cft::SolveStatus s) { return std::string(cft::status_name(s)); },
                       py::name("__str__"), py::is_method(status));

  py::class_<SolveReport>(m, "SolveReport", "What solve returns.")
      .def_readonly("columns", &SolveReport::columns)
      .def_readonly("cost", &SolveReport::cost)
      .def_readonly("bound", &SolveReport::bound)
      .def_readonly("first_pass_bound", &SolveReport::first_pass_bound)
      .def_readonly("status", &SolveReport::status)
      .def_readonly("runs", &SolveReport::runs)
      .def_readonly("threads", &SolveReport::threads)
      .def_readonly("seed", &SolveReport::seed)
      .def_readonly("best_time", &SolveReport::best_time)
      .def_readonly("time", &SolveReport::time)
      .def_readonly("proved_by", &SolveReport::proved_by,
                    "'bound' or 'mip': what proved the cover optimal ('' unless optimal).")
      .def_readonly("mip_ran", &SolveReport::mip_ran, "The MIP worker had the processor.")
      .def_readonly("mip_error", &SolveReport::mip_error,
                    "Why the MIP worker could not run or failed ('' if it did not).")
      .def_readonly("trace", &SolveReport::trace,
                    "A TracePoint at every better cover and bound, oldest first (at most 4096: "
                    "a long solve's are thinned, its first and last kept).")
      .def("__repr__", [](SolveReport const& r) {
        return fmt::format("SolveReport(cost={}, bound={}, status='{}', runs={}, threads={})",
                           r.cost, r.bound, cft::status_name(r.status), r.runs, r.threads);
      });
  py::class_<TraceRow>(m, "TracePoint", "The best cover and bound just after one of them improved.")
      .def_readonly("time", &TraceRow::time, "Seconds on the solve's clock.")
      .def_readonly("cost", &TraceRow::cost, "The best cover's cost (inf before the first).")
      .def_readonly("bound", &TraceRow::bound, "The best bound, as the report states it.")
      .def_readonly("cover", &TraceRow::cover, "The cover improved (else the bound did).")
      .def_readonly("method", &TraceRow::method,
                    "What improved it: 'initial', 'lagrangian', 'local search' or 'mip'.")
      .def_readonly("worker", &TraceRow::worker, "Its worker's index in the portfolio.")
      .def("__repr__", [](TraceRow const& t) {
        return fmt::format(
            "TracePoint(time={:.3f}, cost={:g}, bound={:g}, cover={}, method='{}', "
            "worker={})",
            t.time, t.cost, t.bound, t.cover ? "True" : "False", t.method, t.worker);
      });
  py::class_<CoverFound>(m, "Cover", "A better cover, as the cover callable receives it.")
      .def_readonly("columns", &CoverFound::columns)
      .def_readonly("cost", &CoverFound::cost, "The sum of its columns' costs.")
      .def_readonly("time", &CoverFound::time, "Seconds on the solve's clock when it was found.")
      .def_readonly("method", &CoverFound::method,
                    "What found it: 'lagrangian', 'local search' or 'mip'.")
      .def_readonly("worker", &CoverFound::worker, "Its worker's index in the portfolio.")
      .def("__repr__", [](CoverFound const& c) {
        return fmt::format("Cover(cost={:g}, {} columns, time={:.3f}, method='{}', worker={})",
                           c.cost, c.columns.size(), c.time, c.method, c.worker);
      });
  py::class_<Progress>(m, "Progress", "The state of a running solve, passed at every tick.")
      .def_readonly("elapsed", &Progress::elapsed)
      .def_readonly("time_limit", &Progress::time_limit)
      .def_readonly("has_cover", &Progress::has_cover)
      .def_readonly("cost", &Progress::cost)
      .def_readonly("bound", &Progress::bound)
      .def_readonly("runs", &Progress::runs)
      .def_readonly("passes", &Progress::passes,
                    "Three-phase runs whose first pass has ended (its covers and bound given).")
      .def("__repr__", [](Progress const& p) {
        std::string const cost = p.has_cover ? fmt::format("{:g}", p.cost) : "None";
        return fmt::format(
            "Progress(elapsed={:.3f}, time_limit={:g}, has_cover={}, cost={}, bound={:g}, "
            "runs={}, passes={})",
            p.elapsed, p.time_limit, p.has_cover ? "True" : "False", cost, p.bound, p.runs,
            p.passes);
      });
}

void bind_control(py::module_& m) {
  py::class_<cft::SolveControl>(
      m, "SolveControl",
      "A handle on one solve for code that runs beside it: give it to solve(control=...).")
      .def(py::init<>())
      .def("request_stop", &cft::SolveControl::request_stop,
           "Stop the solve this control is given to (status 'interrupted'); the request lasts.")
      .def_property_readonly("stop_requested", &cft::SolveControl::stop_requested,
                             "Whether request_stop was called.");
}

// An uncovered row becomes UncoveredRowError, a ValueError that carries the row.
void bind_errors(py::module_& m) {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
  storage.call_once_and_store_result([&] {
    py::object type =
        py::exception<cft::UncoveredRowError>(m, "UncoveredRowError", PyExc_ValueError);
    type.attr("__doc__") = "A row that no column covers; `row` is its index, counted from 0.";
    return type;
  });
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (cft::UncoveredRowError const& e) {
      py::object const& type = storage.get_stored();
      py::object const value = type(e.what());
      value.attr("row") = e.row;
      py::set_error(type, value);
    }
  });
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The portfolio solve, its stop handler, array conversion and log sink.";
  // Registers Instance, Solution and Environment.
  py::module_::import("cft._bindings");
  bind_errors(m);
  bind_wide_instance(m);
  bind_search_params(m);
  bind_options(m);
  bind_reports(m);
  bind_control(m);
  bind_reader(m);
  m.def("solve", &solve, py::arg("inst"), py::arg("initial"), py::arg("env"),
        py::arg("options") = Options{}, py::kw_only(), py::arg("log") = py::none(),
        py::arg("progress") = py::none(), py::arg("cover") = py::none(),
        py::arg("control") = nullptr,
        "Solve with a portfolio of worker threads; the interpreter lock is released meanwhile.\n\n"
        "inst: an Instance or a WideInstance; one whose row lists are stale is solved as a\n"
        "prepared copy. options: a SolveOptions (its defaults when left out).\n"
        "An instance with a row no column covers raises UncoveredRowError.\n"
        "control: a SolveControl that stops this solve alone; a control serves one solve.\n"
        "cover: called with a Cover for each better cover, at the next tick, oldest first.\n"
        "A callable that raises stops the solve; its exception carries the SolveReport as\n"
        "`report`.");
  m.def("from_csc", &from_csc, py::arg("indptr"), py::arg("indices"), py::arg("data"),
        py::arg("nrows"), py::arg("costs"),
        "Build an Instance (a WideInstance beyond 32767 rows) from compressed sparse column\n"
        "arrays (zero entries are left out; data None: every entry is present).");
  m.def("from_coo", &from_coo, py::arg("row"), py::arg("col"), py::arg("data"), py::arg("nrows"),
        py::arg("ncols"), py::arg("costs"),
        "Build an Instance (a WideInstance beyond 32767 rows) from coordinate arrays (zero\n"
        "entries are left out).");
  m.def("instance_arrays", &instance_arrays, py::arg("inst"),
        "The arrays of an Instance or a WideInstance, each a new read-only copy: costs\n"
        "(float32), col_begs and col_rows (the column lists), row_begs and row_cols (the row\n"
        "lists, from the column lists).");
  m.def(
      "swap_instances", [](cft::Instance& a, cft::Instance& b) { std::swap(a, b); }, py::arg("a"),
      py::arg("b"), "Exchange the contents of two Instances, in constant time.");
  m.def("default_threads", &default_threads, "The number of CPUs this process may use.");
  m.def(
      "request_stop", [] { interrupts.fetch_add(1); },
      "Stop every running solve, as a first Ctrl-C would.");
}
