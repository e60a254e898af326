#include <pybind11/pybind11.h>

#include "common/module_support.h"
#include "common/py_serial_port.h"

namespace py = pybind11;

PYBIND11_MODULE(Brennor, module) {
  module.doc() = "Brennor: the front end of the flash download tool";
  // The front end stands on the other four modules; a missing one makes this import fail.
  for (const char* name : {"Settwyn", "Image", "Download", "Vossel"}) py::module_::import(name);
  flash::binding::RegisterExceptionTranslators();
  flash::binding::InstallInterruptPoller();
  flash::binding::AddTarvelConstants(module);
  flash::binding::BindSerialPort(module);
}
