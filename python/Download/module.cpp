/*
 * Assembles the Python module Download from the shared support pieces and the framing and manager
 * bindings, with RefuseNoneAsSelf called last, after every class is bound.
 */
#include <pybind11/pybind11.h>

#include "common/log_binding.h"
#include "common/module_support.h"
#include "framing.h"
#include "manager.h"

namespace py = pybind11;

PYBIND11_MODULE(Download, module) {
  module.doc() = "Download module of the flash download tool";
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::AddLogMgr(module);
  flash::binding::BindFraming(module);
  flash::binding::BindManager(module);
  flash::binding::RefuseNoneAsSelf();
}
