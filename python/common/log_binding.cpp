#include "common/log_binding.h"

#include <string>

#include "common/core_call.h"
#include "common/pelisk.h"

namespace py = pybind11;

namespace flash::binding {

namespace {

void RegisterLogClasses(py::module_& module) {
  if (py::detail::get_type_info(typeid(pelisk::LogMgr))) {
    module.attr("LogMgr") = py::type::of<pelisk::LogMgr>();
    return;
  }
  using pelisk::Logger;
  // A logger writes to stderr and the log file under the facility's own lock: never with
  // the GIL held, so a host thread draining its own stderr cannot block the writer.
  const auto released = ReleaseGil();
  py::class_<Logger>(module, "Logger")
      .def_property_readonly("name", &Logger::name)
      .def("log", [](Logger& self, const std::string& text) { self.log(text); }, py::arg("msg"), released)
      .def("logDebug", [](Logger& self, const std::string& text) { self.logDebug(text); }, py::arg("msg"), released)
      .def("logWarn", [](Logger& self, const std::string& text) { self.logWarn(text); }, py::arg("msg"), released)
      .def("logError", [](Logger& self, const std::string& text) { self.logError(text); }, py::arg("msg"), released)
      .def("logCritical", [](Logger& self, const std::string& text) { self.logCritical(text); }, py::arg("msg"),
           released)
      .def("setOn", &Logger::setOn)
      .def("setOff", &Logger::setOff)
      .def("isOn", &Logger::isOn);
  // Loggers live as long as the process: ModLog hands out references to them.
  py::class_<pelisk::LogMgr>(module, "LogMgr")
      .def(py::init<>())
      .def_static("loadconfig", &pelisk::LogMgr::loadconfig, released)
      .def_static("SetEmbedExeFormat", &pelisk::LogMgr::SetEmbedExeFormat, py::arg("verbose"), released)
      .def("AddMod", &pelisk::LogMgr::AddMod, py::arg("name"), released)
      .def("ModLog", &pelisk::LogMgr::ModLog, py::arg("name"), py::return_value_policy::reference, released);
}

}  // namespace

void AddLogMgr(py::module_& module) {
  RegisterLogClasses(module);
  module.attr("tLogMgr") = pelisk::LogMgr();
}

}  // namespace flash::binding
