// The `_bindings` module: argument and result conversion and the __repr__ texts.
// Everything else lives in the cft library.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/core/sparse_bin_mat.hpp"
#include "cft/io/read_instance.hpp"

namespace py = pybind11;

namespace {

using Mat = cft::SparseBinMat<cft::RowIdx>;

template <typename T>
T copy_of(T const& self) {
  return self;
}

void bind_environment(py::module_& m) {
  py::class_<cft::Environment>(m, "Environment", "The Environment for the talvex solver.")
      .def(py::init<>())
      .def_readwrite("inst_path", &cft::Environment::inst_path)
      .def_readwrite("sol_path", &cft::Environment::sol_path)
      .def_readwrite("initsol_path", &cft::Environment::initsol_path)
      .def_readwrite("parser", &cft::Environment::parser)
      .def_readwrite("seed", &cft::Environment::seed)
      .def_readwrite("time_limit", &cft::Environment::time_limit)
      .def_readwrite("verbose", &cft::Environment::verbose)
      .def_readwrite("epsilon", &cft::Environment::epsilon)
      .def_readwrite("heur_iters", &cft::Environment::heur_iters)
      .def_readwrite("alpha", &cft::Environment::alpha)
      .def_readwrite("beta", &cft::Environment::beta)
      .def_readwrite("abs_subgrad_exit", &cft::Environment::abs_subgrad_exit)
      .def_readwrite("rel_subgrad_exit", &cft::Environment::rel_subgrad_exit)
      .def_readwrite("use_unit_costs", &cft::Environment::use_unit_costs)
      .def_readwrite("min_fixing", &cft::Environment::min_fixing)
      .def("__repr__", [](cft::Environment const& e) {
        return fmt::format(
            "Environment(inst_path='{}', sol_path='{}', initsol_path='{}', parser={}, seed={}, "
            "time_limit={}, verbose={}, epsilon={}, heur_iters={}, alpha={}, beta={}, "
            "abs_subgrad_exit={}, rel_subgrad_exit={}, use_unit_costs={})",
            e.inst_path, e.sol_path, e.initsol_path, e.parser, e.seed, e.time_limit, e.verbose,
            e.epsilon, e.heur_iters, e.alpha, e.beta, e.abs_subgrad_exit, e.rel_subgrad_exit,
            e.use_unit_costs);
      });
}

void bind_matrix_and_instance(py::module_& m) {
  py::class_<Mat>(m, "SparseBinMat")
      .def(py::init<>())
      .def_readwrite("idxs", &Mat::idxs)
      .def_readwrite("begs", &Mat::begs)
      // Span has no Python class, so a valid index ends in pybind11's TypeError for an
      // unconvertible return value; the checks come first so nothing is read out of bounds.
      .def("__getitem__",
           [](Mat& self, std::size_t i) {
             cft::check_list(self, i);
             return self[i];
           })
      .def("__len__", [](Mat const& self) { return cft::checked_size(self); })
      .def("__repr__",
           [](Mat const& self) {
             return fmt::format("SparseBinMat(idxs={}, begs={})", self.idxs, self.begs);
           })
      .def("clear", &Mat::clear)
      .def("push_back",
           [](Mat& self, std::vector<cft::RowIdx> const& list) { self.push_back(list); });

  py::class_<cft::Instance>(m, "Instance")
      .def(py::init<>())
      .def_readwrite("cols", &cft::Instance::cols)
      .def_readwrite("rows", &cft::Instance::rows)
      .def_readwrite("costs", &cft::Instance::costs)
      .def("add", &cft::Instance::add)
      .def("copy", &copy_of<cft::Instance>)
      .def("prepare", &cft::Instance::prepare);
}

void bind_records(py::module_& m) {
  py::class_<cft::CftResult>(m, "CftResult")
      .def(py::init<>())
      .def_readwrite("sol", &cft::CftResult::sol)
      .def_readwrite("dual", &cft::CftResult::dual)
      .def("copy", &copy_of<cft::CftResult>)
      .def("__repr__", [](cft::CftResult const& r) {
        return fmt::format("CftResult(sol=({},{}), dual=({},{}))", r.sol.idxs, r.sol.cost,
                           r.dual.mults, r.dual.lb);
      });

  py::class_<cft::Solution>(m, "Solution")
      .def(py::init<>())
      .def_readwrite("idxs", &cft::Solution::idxs)
      .def_readwrite("cost", &cft::Solution::cost)
      .def("copy", &copy_of<cft::Solution>)
      .def("__repr__", [](cft::Solution const& s) {
        return fmt::format("Solution(idxs={}, cost={})", s.idxs, s.cost);
      });

  // The multipliers and the bound go by the same attribute names as a Solution's.
  py::class_<cft::DualState>(m, "DualState")
      .def(py::init<>())
      .def_readwrite("idxs", &cft::DualState::mults)
      .def_readwrite("cost", &cft::DualState::lb)
      .def("copy", &copy_of<cft::DualState>)
      .def("__repr__", [](cft::DualState const& d) {
        return fmt::format("DualState(mults={}, lb={})", d.mults, d.lb);
      });

  py::class_<cft::FileData>(m, "FileData")
      .def_readwrite("inst", &cft::FileData::inst)
      .def_readwrite("init_sol", &cft::FileData::init_sol);
}

void bind_functions(py::module_& m) {
  m.def("parse_inst_and_initsol", &cft::parse_inst_and_initsol,
        "Parse the instance and initial solution.");
  m.def(
      "fill_rows_from_cols",
      [](Mat const& cols, cft::RowIdx nrows, std::vector<std::vector<cft::ColIdx>> rows) {
        cft::check_shape(cols);
        if (nrows >= 0) cft::check_row_range(cols, nrows);
        cft::fill_rows_from_cols(cols, nrows, rows);
      },
      "Fill rows from columns.");
  // The search runs on the calling thread and keeps the interpreter lock throughout.
  m.def(
      "run",
      [](cft::Environment const& env, cft::Instance const& inst, cft::Solution const& init_sol) {
        return cft::run(env, inst, init_sol);
      },
      "Run the talvex solver.");
}

// The readers quote lines of the file in their messages, and a file need not be UTF-8.
// pybind11's own translation would then raise UnicodeDecodeError in place of the error;
// here the bytes that are not UTF-8 become backslash escapes and the type is kept.
void set_error(PyObject* type, char const* text) {
  PyObject* const message =
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "backslashreplace");
  if (message == nullptr) return;  // the decoding error (memory) is the error to report
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

void translate_reader_errors(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (std::out_of_range const& e) {
    set_error(PyExc_IndexError, e.what());
  } catch (std::invalid_argument const& e) {
    set_error(PyExc_ValueError, e.what());
  }
}

}  // namespace

PYBIND11_MODULE(_bindings, m) {
  m.doc() = "Example of PyBind11 and CGAL.";
  py::register_local_exception_translator(&translate_reader_errors);
  bind_environment(m);
  bind_matrix_and_instance(m);
  bind_records(m);
  bind_functions(m);
}
