#include "Brennor/dispatch_binding.h"

#include <pybind11/stl.h>

#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
#include "frontend/command_line.h"
#include "frontend/module_utils.h"
#include "frontend/startup.h"
#include "image/image_info.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

namespace fe = flash::frontend;

// A text field the command takes "or None": None is the empty text, not an absent field.
void NoneAsEmpty(py::handle host, const char* name, std::optional<std::string>& field) {
  if (field) return;
  const std::optional<py::object> value = HostAttribute(host, name);
  if (value && value->is_none()) field = "";
}

// Writes back what the command gave: the default line id when the host gave none, and the
// loaded record's fields.
void WriteBack(py::handle host, bool lineid_absent, const CmdArgs& done, const fe::CommandReply& reply) {
  CmdArgs out;
  if (lineid_absent) out.lineid = done.lineid;
  out.lineconfig = done.lineconfig;
  out.detect = done.detect;
  out.filter_para = done.filter_para;
  WriteCmdArgs(host, out, kCmdOutField);
  // The shared entry itself, the object the image table's own look-ups give.
  if (reply.imginfo) host.attr("imginfo") = py::cast(reply.imginfo);
}

py::object DoMain(const std::string& cmd, py::handle host) {
  CmdArgs cmdargs;
  ReadCmdArgs(host, cmdargs);
  NoneAsEmpty(host, "cfgfile", cmdargs.cfgfile);
  NoneAsEmpty(host, "memwrf", cmdargs.memwrf);
  const bool lineid_absent = !cmdargs.lineid;
  fe::CommandReply reply;
  int64_t ret = 0;
  try {
    CoreCall core;
    ret = fe::Brennor().dispatch.do_main(cmd, cmdargs, reply);
  } catch (...) {
    // The default line id is the host's even when the command ends in an error.
    if (lineid_absent) host.attr("lineid") = fe::kDefaultLineId;
    throw;
  }
  WriteBack(host, lineid_absent, cmdargs, reply);
  return py::int_(ret);
}

[[noreturn]] void RaiseSystemExit(int status) {
  PyErr_SetObject(PyExc_SystemExit, py::int_(status).ptr());
  throw py::error_already_set();
}

std::vector<std::string> ProcessArgv() {
  std::vector<std::string> argv;
  for (py::handle word : py::module_::import("sys").attr("argv")) argv.push_back(py::str(word));
  return argv;
}

// The command line of the process's sys.argv. A parse that decided an exit status raises
// SystemExit with it. `main` answers the sub-command's result and lets its errors pass;
// `_main` raises SystemExit with the command line's exit status.
enum class Ending { Result, Exit };
int RunProcessCommandLine(Ending ending) {
  fe::ParsedCommandLine parsed = fe::ParseCommandLine(ProcessArgv());
  if (!parsed.args) RaiseSystemExit(parsed.status);
  const auto run = [&] { return fe::RunOperation(fe::Brennor(), *parsed.args, parsed.verbose); };
  if (ending == Ending::Result) {
    CoreCall core;
    return run();
  }
  int status = 0;
  {
    CoreCall core;
    status = fe::ExitStatus(run);
  }
  RaiseSystemExit(status);
}

}  // namespace

void BindDispatch(py::module_& module) {
  // FatalError is the module's own class (bound with the utilities); the core's reaches a
  // host as that class.
  static py::handle fatal_error = py::object(module.attr("FatalError")).release();
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const fe::FatalError& error) {
      PyErr_SetString(fatal_error.ptr(), error.what());
    }
  });
  module.def("do_main", &DoMain, py::arg("cmd"), py::arg("cmdargs"));
  module.def("main", [] { return RunProcessCommandLine(Ending::Result); });
  module.def("_main", [] { RunProcessCommandLine(Ending::Exit); });
}

}  // namespace flash::binding
