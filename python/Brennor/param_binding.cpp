#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "Brennor/bindings.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "frontend/param_copies.h"
#include "frontend/startup.h"

namespace py = pybind11;
using flash::frontend::Brennor;

namespace flash::binding {

namespace {

// A load: reads of the host's record only what the load reads, runs without the GIL, and on
// success writes every loaded field back (a failed load leaves the record as it was).
template <class Load>
int LoadIntoHost(py::handle host, Load load) {
  Args args;
  ReadArgsFields(host, args, {"mului_async_load_en"});
  int ret;
  {
    CoreCall core;
    ret = load(args);
  }
  if (ret == 0) {
    WriteArgs(host, args, kLoadedField, true);
    py::setattr(host, "cfgfile", args.cfgfile ? py::object(py::str(*args.cfgfile)) : py::none());
  }
  return ret;
}

}  // namespace

void BindParamCopies(py::module_& module) {
  module.def(
      "SetTopCfgFile",
      [](std::optional<std::string> cfgfile) {
        CoreCall core;
        return Brennor().params.SetTopCfgFile(cfgfile);
      },
      py::arg("cfgfile"));
  module.def(
      "IsLoadedParaChange",
      [](py::handle host) {
        Args args;
        ReadArgsFields(host, args, {"curdigest"});
        CoreCall core;
        return Brennor().params.IsLoadedParaChange(args);
      },
      py::arg("args"));
  module.def(
      "LoadParaToArgs",
      [](py::handle host) { return LoadIntoHost(host, [](Args& args) { return Brennor().params.LoadParaToArgs(args); }); },
      py::arg("args"));
  module.def(
      "LoadParaToArgs_MuluiAsynLoad",
      [](py::handle host) {
        return LoadIntoHost(host, [](Args& args) { return Brennor().params.LoadParaToArgs_MuluiAsynLoad(args); });
      },
      py::arg("args"));
  module.def("GetCopyFromPLArgs", [] {
    Args copy;
    {
      CoreCall core;
      copy = Brennor().params.GetCopyFromPLArgs();
    }
    return ToHostRecord(copy);
  });
  // The host's values are laid over as they are, without conversion.
  module.def(
      "GetCopyFromCmdArgs",
      [](py::handle args, py::handle cmdargs) {
        for (const char* name : frontend::kCmdOverlayFields) {
          if (auto value = HostAttribute(cmdargs, name)) py::setattr(args, name, *value);
        }
      },
      py::arg("args"), py::arg("cmdargs"));
  module.def(
      "CheckOptStorCpFlashSup",
      [](py::handle host) {
        Args args;
        ReadArgsFields(host, args, {"opt_storage_list"});
        return frontend::CheckOptStorCpFlashSup(args);
      },
      py::arg("args"));
  module.def(
      "GetOptStorSup",
      [](py::handle host, py::handle cmdhost) {
        Args args;
        ReadArgsFields(host, args, {"opt_storage_list"});
        CmdArgs cmdargs;
        // Only a text can name a storage type; anything else names none.
        if (auto value = HostAttribute(cmdhost, "opt_stor_str"); value && py::isinstance<py::str>(*value)) {
          cmdargs.opt_stor_str = value->cast<std::string>();
        }
        return frontend::GetOptStorSup(args, cmdargs);
      },
      py::arg("args"), py::arg("cmdargs"));
}

}  // namespace flash::binding
