/*
 * Adds the Brennor module's utility functions, its FatalError exception and the TopThreadMsg
 * logging class. Each function converts its host arguments and passes them to the matching
 * front-end routine. Those given the shared ReleaseGil option, and the logging methods, are marked
 * to run without the GIL.
 */
#include <string>

#include "Brennor/bindings.h"
#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "frontend/module_utils.h"
#include "frontend/startup.h"
#include "frontend/thread_msg.h"

namespace py = pybind11;
using flash::frontend::Brennor;
using flash::frontend::FatalError;
using flash::frontend::TopThreadMsg;

namespace flash::binding {

void BindModuleUtils(py::module_& module) {
  // One ReleaseGil option object is reused by every definition below that carries it.
  const auto released = ReleaseGil();
  module.def("show_svn_version", [] { Brennor().show_svn_version(); }, released);
  module.def(
      "TestLog",
      [](const std::string& ModName, py::handle lineno) {
        // lineno goes through str(), so both an int and a str are accepted; for example 42 is
        // logged as "42".
        const std::string text = py::str(lineno);
        CoreCall core;
        frontend::TestLog(ModName, text);
      },
      py::arg("ModName"), py::arg("lineno"));
  // A record class with nothing of its own, for a host's tests.
  module.attr("TestArgClass") = py::module_::import("builtins").attr("type")(
      "TestArgClass", py::make_tuple(), py::dict(py::arg("__module__") = "Brennor"));
  // FromPyBytes is given "s" so that its conversion errors name this argument.
  module.def("trans", [](py::handle s) { return frontend::trans(FromPyBytes(s, "s")); }, py::arg("s"));
  // The args argument is required but never read.
  module.def("version", [](py::handle) { Brennor().version(); }, py::arg("args"), released);
  // Value errors of the converters reach an argument parser as ValueError.
  module.def("arg_auto_int", [](const std::string& x) { return frontend::arg_auto_int(x); }, py::arg("x"));
  module.def("StringToInt", [](const std::string& strVar) { return frontend::StringToInt(strVar); },
             py::arg("strVar"));

  // Static, so the WithResult lambda below can reach it without a capture and the exception type
  // outlives this call. Its base is RuntimeError, so an except RuntimeError clause also catches
  // it.
  static py::exception<FatalError> fatal_error(module, "FatalError", PyExc_RuntimeError);
  // Only the what() text of FatalError::WithResult reaches the Python exception, so result is seen
  // by the host only through that message.
  fatal_error.attr("WithResult") = py::staticmethod(py::cpp_function(
      [](const std::string& message, int64_t result) {
        // Made, not raised: the caller decides.
        return py::reinterpret_borrow<py::object>(fatal_error.ptr())(FatalError::WithResult(message, result).what());
      },
      py::arg("message"), py::arg("result")));

  py::class_<TopThreadMsg>(module, "TopThreadMsg")
      // Made on the calling thread, whose identifier is threading.get_ident().
      .def(py::init<std::string, int64_t>(), py::arg("ModName"), py::arg("id"))
      .def_property_readonly("ModName", &TopThreadMsg::ModName)
      .def_property_readonly("strid", &TopThreadMsg::strid)
      .def("log", [](const TopThreadMsg& self, const std::string& msg) { self.log(msg); }, py::arg("msg"), released)
      .def("logError", [](const TopThreadMsg& self, const std::string& msg) { self.logError(msg); }, py::arg("msg"),
           released)
      .def("logDebug", [](const TopThreadMsg& self, const std::string& msg) { self.logDebug(msg); }, py::arg("msg"),
           released)
      .def("logWarn", [](const TopThreadMsg& self, const std::string& msg) { self.logWarn(msg); }, py::arg("msg"),
           released);
}

}  // namespace flash::binding
