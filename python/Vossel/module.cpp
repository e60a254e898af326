/*
 * Builds the Vossel extension module, first installing the exception translators, then constants,
 * logging, framing, serial port and manager bindings, with RefuseNoneAsSelf called last, after
 * every class is registered.
 */
#include <pybind11/pybind11.h>

#include "Vossel/framing.h"
#include "Vossel/manager.h"
#include "common/log_binding.h"
#include "common/module_support.h"
#include "common/py_serial_port.h"

namespace py = pybind11;

PYBIND11_MODULE(Vossel, module) {
  module.doc() = "Vossel module of the flash download tool";
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::AddLogMgr(module);
  flash::binding::BindFraming(module);
  flash::binding::BindSerialPort(module);  // the operations take the line's port in args.ser
  flash::binding::RegisterLPCManage(module);
  flash::binding::RefuseNoneAsSelf();
}
