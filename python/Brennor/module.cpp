/*
 * Defines the Brennor extension module. It imports the four modules it builds on, registers the
 * exception translators, then binds each group of functions and classes onto the module in a fixed
 * order.
 */
#include <pybind11/pybind11.h>

#include "Brennor/bindings.h"
#include "Brennor/dispatch_binding.h"
#include "Brennor/polls_binding.h"
#include "common/log_binding.h"
#include "common/module_support.h"
#include "common/py_serial_port.h"

namespace py = pybind11;

PYBIND11_MODULE(Brennor, module) {
  module.doc() = "Brennor: the front end of the flash download tool";
  // The front end stands on the other four modules; a missing one makes this import fail.
  for (const char* name : {"Image", "Download", "Vossel", "Settwyn"}) py::module_::import(name);
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::AddLogMgr(module);
  flash::binding::BindSerialPort(module);
  flash::binding::BindLineClasses(module);
  flash::binding::BindStartup(module);
  flash::binding::BindModuleUtils(module);
  flash::binding::BindParamCopies(module);
  flash::binding::BindImageTable(module);
  flash::binding::BindHostInit(module);
  flash::binding::BindPolls(module);
  flash::binding::BindHostTools(module);
  flash::binding::BindDispatch(module);
  // Runs after every class above has been bound.
  flash::binding::RefuseNoneAsSelf();
}
