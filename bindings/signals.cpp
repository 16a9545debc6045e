// The `_signals` module: lets the command line and cft.solve stop a running search
// with Ctrl-C. attach() points an Environment's stop request at a process-wide flag
// and installs a SIGINT handler that sets it; a second SIGINT ends the process at
// once with status 130. detach() undoes both. `_bindings.run` itself never installs
// anything, so called directly it keeps running until its own rules end it.

#include <pybind11/pybind11.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "cft/core/environment.hpp"

namespace py = pybind11;

namespace {

std::atomic<bool> stop_flag{false};
struct sigaction previous_action {};
bool attached = false;

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void on_sigint(int /*signum*/) {
  if (stop_flag.exchange(true)) _exit(130);  // second Ctrl-C: abort at once
}

void attach(cft::Environment& env) {
  if (attached) throw std::runtime_error("A stop handler is already attached.");
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  stop_flag.store(false);
  if (sigaction(SIGINT, &action, &previous_action) != 0)
    throw std::runtime_error("Cannot install the SIGINT handler.");
  env.stop_request = &stop_flag;
  attached = true;
}

bool detach(cft::Environment& env) {
  env.stop_request = nullptr;
  if (attached) sigaction(SIGINT, &previous_action, nullptr);
  attached = false;
  return stop_flag.exchange(false);
}

}  // namespace

// CMake builds this file twice: as _signals for _bindings' Environment, and against the
// 32-bit-row library as _signals_wide for _bindings_wide's.
#ifndef CFT_MODULE_NAME
#define CFT_MODULE_NAME _signals
#endif

PYBIND11_MODULE(CFT_MODULE_NAME, m) {
  m.doc() = "Ctrl-C as a stop request for a running search.";
  m.def("attach", &attach,
        "Install the SIGINT handler and point the environment's stop request at its flag.");
  m.def("detach", &detach,
        "Restore the previous SIGINT handler; return whether a stop was requested.");
  m.def(
      "request_stop", [] { stop_flag.store(true); }, "Set the stop flag as a first Ctrl-C would.");
}
