#include "common/module_support.h"

#include <Python.h>

#include <set>

#include "common/attribute_error.h"
#include "common/core_call.h"
#include "common/interrupt.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace py = pybind11;

namespace flash::binding {

void AddTarvelConstants(py::module_& module) {
  for (const auto& [name, value] : tarvel::ResultCodes()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::DownloadStates()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::StorageIds()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::StorageTypeTexts()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::PortFilterBits()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::Limits()) module.attr(name) = value;
}

void RegisterExceptionTranslators() {
  InstallInterruptPoller();
  py::register_exception_translator([](std::exception_ptr pending) {
    // A signal handler's own exception stands for the interrupt it caused.
    if (RestoreSignalHandlerError()) return;
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const UserInterrupt& error) {
      PyErr_SetString(PyExc_KeyboardInterrupt, error.what());
    } catch (const SerialError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    } catch (const AttributeError& error) {
      PyErr_SetString(PyExc_AttributeError, error.what());
    }
  });
}

void ListLiveNames(py::module_& module, std::vector<std::string> live_names) {
  const std::string module_name = py::str(module.attr("__name__"));
  module.def("__dir__", [module_name, live_names] {
    std::set<std::string> names(live_names.begin(), live_names.end());
    const py::dict held = py::module_::import(module_name.c_str()).attr("__dict__");
    for (const auto& item : held) names.insert(py::str(item.first));
    py::list listed;
    for (const std::string& name : names) listed.append(name);
    return listed;
  });
}

}  // namespace flash::binding
