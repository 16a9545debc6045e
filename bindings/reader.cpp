// The tool's reader in `_engine`: `read_text(data, format, hint)` reads an instance from
// any buffer of bytes (bytes, bytearray, memoryview, mmap) without copying it, with the
// interpreter lock released, and returns its arrays as NumPy arrays that own the
// reader's vectors. A refusal raises `ReadFailure(kind, line, reason)`, a ValueError.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/io/text_reader.hpp"

namespace py = pybind11;

namespace {

// Hands a vector to NumPy: the array's base owns it, nothing is copied.
template <typename T>
py::array_t<T> to_array(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule const base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), base);
}

// Text from the file decodes as Latin-1, as Python's side reads it: every byte is a
// character, so no name or quoted field can fail to decode.
py::str latin1(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeLatin1(text.data(), static_cast<py::ssize_t>(text.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::optional<cft::TextFormat> format_of(std::optional<std::string> const& name) {
  if (!name) return std::nullopt;
  for (auto const format : {cft::TextFormat::rail, cft::TextFormat::scp, cft::TextFormat::cvrp,
                            cft::TextFormat::mps, cft::TextFormat::lp})
    if (*name == cft::format_name(format)) return format;
  throw py::value_error("unknown format '" + *name + "'; expected RAIL, SCP, CVRP, MPS or LP");
}

// The module's Instance of a text's arrays, built here from the reader's vectors, when
// the module takes it as it is: rows the 16-bit index holds, every row covered, every
// cost finite and non-negative in single precision. Otherwise none, and the caller's
// checks say why. The rows are narrowed and counted in one pass, so each row list is
// reserved once and then filled in column order: the lists fill_rows_from_cols gives,
// without its growth of each list. O(nonzeros + rows + columns). `rounded` receives how
// many costs single precision changes and the first of them.
struct Rounded {
  std::int64_t count = 0;
  std::int64_t first = -1;
};

std::optional<cft::Instance> module_instance(cft::TextInstance const& text, bool unit_costs,
                                             Rounded& rounded) {
  if (text.nrows > std::numeric_limits<cft::RowIdx>::max()) return std::nullopt;
  cft::Instance inst;
  inst.costs.reserve(text.costs.size());
  for (double const cost : text.costs) {
    double const c = unit_costs ? 1.0 : cost;
    // Beyond FLT_MAX the rounding is the caller's to judge.
    if (!(c >= 0.0 && c <= static_cast<double>(FLT_MAX))) return std::nullopt;
    auto const single = static_cast<float>(c);
    if (static_cast<double>(single) != c && rounded.count++ == 0)
      rounded.first = static_cast<std::int64_t>(inst.costs.size());
    inst.costs.push_back(single);
  }
  auto const nrows = static_cast<std::size_t>(text.nrows);
  if (text.row_begs.size() == nrows + 1) {
    // The rows as the text lists them, put in order: the lists a transpose would give.
    inst.rows.resize(nrows);
    for (std::size_t r = 0; r < nrows; ++r) {
      auto const first = text.row_cols.begin() + text.row_begs[r];
      auto const last = text.row_cols.begin() + text.row_begs[r + 1];
      if (first == last) return std::nullopt;
      auto& row = inst.rows[r];
      row.assign(first, last);
      if (!std::is_sorted(row.begin(), row.end())) std::sort(row.begin(), row.end());
    }
    inst.cols.idxs.assign(text.idxs.begin(), text.idxs.end());
    inst.cols.begs.assign(text.begs.begin(), text.begs.end());
    return inst;
  }
  // The reading's own count of each row's columns where it kept one, else counted here.
  bool const counted = text.row_counts.size() == nrows;
  std::vector<std::int64_t> counts;
  if (counted) {
    for (std::int64_t const count : text.row_counts)
      if (count == 0) return std::nullopt;
    inst.cols.idxs.assign(text.idxs.begin(), text.idxs.end());
  } else {
    counts.assign(nrows, 0);
    inst.cols.idxs.resize(text.idxs.size());
    for (std::size_t k = 0; k < text.idxs.size(); ++k) {
      std::int32_t const r = text.idxs[k];
      inst.cols.idxs[k] = static_cast<cft::RowIdx>(r);
      ++counts[static_cast<std::size_t>(r)];
    }
    for (std::int64_t const count : counts)
      if (count == 0) return std::nullopt;
  }
  std::vector<std::int64_t> const& row_counts = counted ? text.row_counts : counts;
  inst.cols.begs.assign(text.begs.begin(), text.begs.end());
  // Reserved, not resized: the lists are written once, in the column loop, rather than
  // cleared first and written again, which on large instances doubles the memory traffic.
  inst.rows.resize(nrows);
  for (std::size_t r = 0; r < nrows; ++r)
    inst.rows[r].reserve(static_cast<std::size_t>(row_counts[r]));
  std::size_t const ncols = inst.cols.size();
  for (std::size_t j = 0; j < ncols; ++j)
    for (cft::RowIdx const r : inst.cols[j])
      inst.rows[static_cast<std::size_t>(r)].push_back(static_cast<cft::ColIdx>(j));
  return inst;
}

py::dict read_text(py::buffer const& data, std::optional<std::string> const& format,
                   std::optional<std::string> const& hint, bool build, bool unit_costs,
                   py::handle failure) {
  py::buffer_info const info = data.request();
  if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1 && info.size > 0))
    throw py::type_error("read_text takes a flat buffer of bytes");
  std::string_view const text(static_cast<char const*>(info.ptr),
                              static_cast<std::size_t>(info.size * info.itemsize));
  auto const named = format_of(format);
  auto const hinted = format_of(hint);
  cft::TextInstance inst;
  std::optional<cft::Instance> built;
  Rounded rounded;
  try {
    py::gil_scoped_release const release;
    inst = named ? cft::read_text(text, *named) : cft::infer_and_read(text, hinted);
    if (build) built = module_instance(inst, unit_costs, rounded);
  } catch (cft::TextReadError const& error) {
    char const* kind = "refused";
    if (error.kind == cft::TextReadError::Kind::too_many_rows) kind = "rows";
    if (error.kind == cft::TextReadError::Kind::ambiguous) kind = "ambiguous";
    py::object const line = error.kind == cft::TextReadError::Kind::too_many_rows
                                ? py::int_(error.rows)
                                : py::int_(error.line);
    PyErr_SetObject(failure.ptr(), py::make_tuple(kind, line, latin1(error.reason)).ptr());
    throw py::error_already_set();
  }
  py::dict out;
  out["instance"] = built ? py::cast(std::move(*built)) : py::none();
  out["rounded"] = built ? py::object(py::make_tuple(rounded.count, rounded.first)) : py::none();
  out["format"] = cft::format_name(inst.format);
  out["nrows"] = inst.nrows;
  out["begs"] = to_array(std::move(inst.begs));
  out["idxs"] = to_array(std::move(inst.idxs));
  out["costs"] = to_array(std::move(inst.costs));
  // RAIL and CVRP give no lines: column j's cost is on line j + 2.
  bool const named_rows = inst.format == cft::TextFormat::mps || inst.format == cft::TextFormat::lp;
  bool const lines_given = inst.format == cft::TextFormat::scp || named_rows;
  out["cost_lines"] = lines_given ? py::object(to_array(std::move(inst.cost_lines))) : py::none();
  out["init"] = inst.has_init ? py::object(to_array(std::move(inst.init))) : py::none();
  out["init_line"] = inst.init_line;
  py::list notes;
  for (auto const& [line, note] : inst.notes) notes.append(py::make_tuple(line, latin1(note)));
  out["notes"] = notes;
  out["row_base"] = inst.row_base;
  if (named_rows) {
    py::list names(inst.row_names.size());
    for (std::size_t r = 0; r < inst.row_names.size(); ++r) names[r] = latin1(inst.row_names[r]);
    out["row_names"] = names;
  } else {
    out["row_names"] = py::none();
  }
  return out;
}

}  // namespace

void bind_reader(py::module_& m) {
  // Raised with the arguments (kind, line, reason): kind "refused" (line 0 when the fault
  // belongs to no line), "rows" (line holds the header's row count) or "ambiguous"
  // (reason names the formats that take the text alike).
  // The module keeps the type alive.
  py::exception<cft::TextReadError> const failure(m, "ReadFailure", PyExc_ValueError);
  py::handle const failure_type = failure;
  m.def(
      "read_text",
      [failure_type](py::buffer const& data, std::optional<std::string> const& format,
                     std::optional<std::string> const& hint, bool build, bool unit_costs) {
        return read_text(data, format, hint, build, unit_costs, failure_type);
      },
      py::arg("data"), py::arg("format") = py::none(), py::arg("hint") = py::none(), py::kw_only(),
      py::arg("build") = false, py::arg("unit_costs") = false,
      "Read an instance from bytes in RAIL, SCP, CVRP, MPS or LP (format None: the one\n"
      "reader that takes the whole text, the hint settling a tie). Returns a dict of format,\n"
      "nrows, begs, idxs, costs (float64 as written), cost_lines (None: line j + 2),\n"
      "init, init_line (0: none), notes (a list of (line, text): what the reading took\n"
      "with a liberty), row_base, row_names and instance: with build, the module's Instance when "
      "it takes the arrays\n"
      "as they are (unit_costs: every cost 1), else None, and rounded: with that Instance,\n"
      "(how many costs single precision changes, the first such column or -1), else None.\n"
      "Raises ReadFailure(kind, line, reason).");
}
