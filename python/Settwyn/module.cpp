#include <pybind11/pybind11.h>

#include "common/args_conversion.h"
#include "common/module_support.h"

namespace py = pybind11;

PYBIND11_MODULE(Settwyn, module) {
  module.doc() = "Settwyn module of the flash download tool";
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::RegisterRecordTypes(module);
}
