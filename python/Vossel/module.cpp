#include <pybind11/pybind11.h>

#include "Vossel/framing.h"
#include "common/module_support.h"

namespace py = pybind11;

PYBIND11_MODULE(Vossel, module) {
  module.doc() = "Vossel module of the flash download tool";
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::BindFraming(module);
}
