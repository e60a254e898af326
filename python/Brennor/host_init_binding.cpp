/*
 * Exposes the core's start-up steps to a host. Each call runs its core operation inside a CoreCall
 * scope. Only when that operation returns 0 are its results copied onto the host object passed as
 * args: PreLoadConstPara sets cfgfile and the two flash sizes, and do_LoadParaToArg, which reads
 * just cfgfile, writes back the loaded fields.
 */
#include "Brennor/bindings.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "frontend/startup.h"

namespace py = pybind11;
using flash::frontend::Brennor;

namespace flash::binding {

void BindHostInit(py::module_& module) {
  module.def(
      "PreLoadConstPara",
      [](py::handle host) {
        Args args;  // the pre-load reads nothing of the host's record
        int ret;
        {
          CoreCall core;
          ret = Brennor().host_init.PreLoadConstPara(args);
        }
        // On a nonzero return the host keeps its old values; an unset cfgfile is written as None.
        if (ret == 0) {
          py::setattr(host, "cfgfile", args.cfgfile ? py::object(py::str(*args.cfgfile)) : py::none());
          py::setattr(host, "ap_flash_size", py::int_(args.ap_flash_size));
          py::setattr(host, "cp_flash_size", py::int_(args.cp_flash_size));
        }
        return ret;
      },
      py::arg("args"));
  module.def("do_init", [] { return Brennor().host_init.do_init(); }, ReleaseGil());
  module.def(
      "do_LoadParaToArg",
      [](py::handle host) {
        Args args;
        ReadArgsFields(host, args, {"cfgfile"});
        int ret;
        {
          CoreCall core;
          ret = Brennor().host_init.do_LoadParaToArg(args);
        }
        if (ret == 0) WriteArgs(host, args, kLoadedField, true);
        return ret;
      },
      py::arg("args"));
}

}  // namespace flash::binding
