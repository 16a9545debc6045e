// Reader dispatch by name, the initial-solution file, unit costs and the progress lines.
// O(size of the files). Checked by read_instance_test.cpp and test_readers.py.

#include "cft/io/read_instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "cft/core/progress.hpp"
#include "cft/io/cvrp_reader.hpp"
#include "cft/io/line_reader.hpp"
#include "cft/io/mps_reader.hpp"
#include "cft/io/rail_reader.hpp"
#include "cft/io/scp_reader.hpp"

namespace cft {

namespace {

// The search's printer: flushed line by line, write errors ignored.
template <typename... Args>
void progress(Environment const& env, fmt::format_string<Args...> text, Args&&... args) {
  if (env.verbose == 0) return;
  print_progress(text, std::forward<Args>(args)...);
}

}  // namespace

// The cost is consumed first, so every field left on the line is a column: "12.5 3 0 7" gives cost
// 12.5 and columns 3, 0, 7. Indices are kept as written, in file order, without comparison to an
// instance.
Solution parse_initsol(std::string const& path) {
  LineReader reader(path);
  TextCursor line = reader.next_line();
  Solution sol;
  sol.cost = line.parse<float>();
  while (!line.empty()) sol.idxs.push_back(line.parse<ColIdx>());
  return sol;
}

FileData parse_inst_and_initsol(Environment const& env) {
  FileData data;
  if (env.parser == "RAIL") {
    progress(env, "CFT> Parsing RAIL instance from {}\n\n", env.inst_path);
    data.inst = parse_rail_inst(env.inst_path);
  } else if (env.parser == "SCP") {
    progress(env, "CFT> Parsing SCP instance from {}\n\n", env.inst_path);
    data.inst = parse_scp_inst(env.inst_path);
  } else if (env.parser == "CVRP") {
    progress(env, "CFT> Parsing CVRP instance from {}\n\n", env.inst_path);
    // This reader alone also yields a starting solution; after the others `init_sol` stays as
    // default-constructed.
    std::tie(data.inst, data.init_sol) = parse_cvrp_inst(env.inst_path);
  } else if (env.parser == "MPS") {
    progress(env, "CFT> Parsing MPS instance from {}\n\n", env.inst_path);
    data.inst = parse_mps_inst(env.inst_path);
  } else {
    progress(env, "CFT> Parser {} does not exists.\n\n", env.parser);
    // Thrown whatever the verbosity, while the progress line above is silent at `verbose` 0.
    throw std::runtime_error("Parser does not exists.");
  }

  // Must follow the instance reader, so that a named file replaces the starting solution a CVRP
  // file brought.
  if (!env.initsol_path.empty()) data.init_sol = parse_initsol(env.initsol_path);

  if (env.use_unit_costs) {
    // Runs after both readings, since each sets costs of its own; even the FLT_MAX of an MPS
    // column without an objective entry becomes 1.
    std::fill(data.inst.costs.begin(), data.inst.costs.end(), 1.0F);
    // Keeps the solution's cost in step with the new column costs: three listed columns cost 3, an
    // empty solution 0.
    data.init_sol.cost = static_cast<float>(data.init_sol.idxs.size());
  }

  progress(env, "CFT> Instance size: {} x {}.\n", static_cast<RowIdx>(data.inst.rows.size()),
           data.inst.cols.size());
  return data;
}

}  // namespace cft
