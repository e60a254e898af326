#include "common/core_call.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <exception>

namespace py = pybind11;

namespace flash::binding {
namespace {

// Shared by the five modules (each links its own copy of this file) through pybind11's
// process-wide data; every field but main_thread is used with the GIL held.
struct SignalState {
  unsigned long main_thread = 0;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

constexpr const char* kSignalStateKey = "flashtool.signal_state";
std::atomic<SignalState*> g_state{nullptr};

bool OnMainThread() {
  const SignalState* state = g_state.load();
  return state && PyThread_get_thread_ident() == state->main_thread;
}

// Runs on every interrupt check of the core. Only the main thread can run signal handlers, so
// only there is the GIL taken; the first exception a handler raises is kept for the host.
bool PollSignals(SignalState& state) {
  if (PyThread_get_thread_ident() != state.main_thread || InterpreterExiting()) return false;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  if (state.type == nullptr) {
    PyErr_Fetch(&state.type, &state.value, &state.traceback);
  } else {
    PyErr_Clear();
  }
  return true;
}

// Python's own Ctrl-C handler, which also asks every line to stop: a host waiting in Python
// (a join, a GUI loop) then stops its lines with the same Ctrl-C. Installed only in place of
// the default handler, from the main thread; a handler of the host's own is left alone.
void WrapDefaultSigintHandler() {
  py::module_ signal = py::module_::import("signal");
  py::object default_handler = signal.attr("default_int_handler");
  if (!signal.attr("getsignal")(signal.attr("SIGINT")).is(default_handler)) return;
  py::cpp_function handler(
      [default_handler](py::handle signum, py::handle frame) {
        RequestInterrupt();
        default_handler(signum, frame);
      },
      py::name("default_int_handler"));
  signal.attr("signal")(signal.attr("SIGINT"), handler);
}

// Python ends a thread that takes the GIL after the interpreter began to exit by unwinding it
// (pthread_exit); through the core's frames that would abort the process. The exit may begin
// while the thread waits for the GIL, so the unwinding is stopped here, for good.
template <class Take>
auto TakeGil(Take take) {
  try {
    return take();
  } catch (abi::__forced_unwind&) {
    WaitForTheProcessToEnd();
  }
}

}  // namespace

void WaitForTheProcessToEnd() {
  for (;;) pause();
}

bool InterpreterExiting() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() || !Py_IsInitialized();
#else
  return _Py_IsFinalizing() || !Py_IsInitialized();
#endif
}

CoreCall::CoreCall() : thread_state_(PyEval_SaveThread()), uncaught_(std::uncaught_exceptions()) {}

CoreCall::~CoreCall() noexcept(false) {
  if (InterpreterExiting() && !OnMainThread()) {
    WaitForTheProcessToEnd();
  }
  TakeGil([this] { PyEval_RestoreThread(thread_state_); });
  // With an exception on its way out, the exception translator raises the handler's instead.
  if (std::uncaught_exceptions() == uncaught_ && RestoreSignalHandlerError()) throw py::error_already_set();
}

HostCall::HostCall() {
  if (InterpreterExiting()) throw UserInterrupt();
  gil_ = TakeGil([] { return PyGILState_Ensure(); });
}

HostCall::~HostCall() { PyGILState_Release(gil_); }

void InstallInterruptPoller() {
  if (auto* shared = static_cast<SignalState*>(py::get_shared_data(kSignalStateKey))) {
    g_state = shared;
    return;
  }
  // Lives as long as the process: the poller may run until the last line thread ends.
  auto* state = new SignalState;
  state->main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  py::set_shared_data(kSignalStateKey, state);
  g_state = state;
  SetInterruptPoller([state] { return PollSignals(*state); });
  if (PyThread_get_thread_ident() == state->main_thread) WrapDefaultSigintHandler();
}

bool RestoreSignalHandlerError() {
  if (!OnMainThread()) return false;
  SignalState& state = *g_state.load();
  if (state.type == nullptr) return false;
  PyErr_Restore(state.type, state.value, state.traceback);
  state.type = state.value = state.traceback = nullptr;
  return true;
}

}  // namespace flash::binding
