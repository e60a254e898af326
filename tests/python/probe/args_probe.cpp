// A test-only module: moves a host's command record through the core's CmdArgs and back, so
// pytest can check the conversion a command entry point relies on.
#include <pybind11/pybind11.h>

#include "common/args_conversion.h"
#include "common/module_support.h"

namespace py = pybind11;

PYBIND11_MODULE(_argsprobe, module) {
  flash::binding::RegisterExceptionTranslators();
  flash::binding::RegisterRecordTypes(module);
  module.attr("kCmdInField") = unsigned(flash::kCmdInField);
  module.attr("kCmdOutField") = unsigned(flash::kCmdOutField);
  // Reads `source` into a CmdArgs and writes the fields of `groups` to `target`.
  module.def(
      "cmdargs_roundtrip",
      [](py::handle source, py::handle target, unsigned groups) {
        flash::CmdArgs cmdargs;
        flash::binding::ReadCmdArgs(source, cmdargs);
        flash::binding::WriteCmdArgs(target, cmdargs, groups);
      },
      py::arg("source"), py::arg("target"), py::arg("groups"));
}
