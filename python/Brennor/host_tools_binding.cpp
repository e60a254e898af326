/*
 * Binds the port filters, the e-fuse tool class and the file tools for a host. Each binding builds
 * a fresh Args holding only the fields its tool reads and converts them while the GIL is still
 * held. It then runs the frontend call through InCore without the GIL. Conversion errors therefore
 * surface before any core work starts. Of these tools, only genimghd writes anything back, and
 * only the image id when it changed.
 */
#include "Brennor/bindings.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "common/args_conversion.h"
#include "common/core_call.h"
#include "frontend/host_tools.h"
#include "frontend/port_filters.h"
#include "frontend/startup.h"
#include "siblings/dastrel.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

namespace fe = flash::frontend;

// Runs `call` in the core with the GIL released.
template <class Call>
auto InCore(Call call) {
  // The guard lives until call() has returned, so the whole call, and its result, run in the core.
  CoreCall core;
  return call();
}

// A field the operation must have: a missing one raises AttributeError, as reading it would.
std::string RequiredPath(py::handle host, const char* name) { return FsPath(py::getattr(host, name)); }

std::string Text(const py::str& text) { return std::string(text); }

std::string RequiredText(py::handle host, const char* name) {
  py::object value = py::getattr(host, name);
  // Unlike RequiredPath, no path conversion applies here: bytes or numbers raise TypeError naming
  // the field.
  if (!PyUnicode_Check(value.ptr())) throw py::type_error(std::string("record field '") + name + "': expected str");
  return Text(py::reinterpret_borrow<py::str>(value));
}

TextList Texts(const py::iterable& items) {
  TextList texts;
  for (py::handle item : items) {
    // The first entry that is not a str aborts the whole conversion with TypeError.
    if (!PyUnicode_Check(item.ptr())) throw py::type_error("filter_explicitcom_list: every entry must be a str");
    texts.push_back(Text(py::reinterpret_borrow<py::str>(item)));
  }
  return texts;
}

void BindPortFilters(py::module_& module) {
  // The record is not read: the listing is of the ports found at start-up.
  module.def(
      "list_com", [](py::handle) { InCore([] { fe::list_com(fe::Brennor().plist); }); }, py::arg("args"));
  module.def(
      "FindCom",
      [](py::handle host) {
        Args args;
        // Only port is read and it must exist; every other field of args keeps its default.
        args.port = RequiredPath(host, "port");
        return InCore([&] { return fe::FindCom(args); });
      },
      py::arg("args"));
  module.def(
      "IsEmbedCom", [](const py::str& hwid) { return InCore([text = Text(hwid)] { return fe::IsEmbedCom(text); }); },
      py::arg("hwid"));
  module.def(
      "IsExternCom", [](const py::str& hwid) { return InCore([text = Text(hwid)] { return fe::IsExternCom(text); }); },
      py::arg("hwid"));
  module.def(
      "IsExplicitCom",
      [](const py::str& hwid, const py::iterable& filter_explicitcom_list) {
        // Both captures are built when the lambda is created, in the binding with the GIL held, so
        // no Python object is touched inside the core.
        return InCore([text = Text(hwid), list = Texts(filter_explicitcom_list)] { return fe::IsExplicitCom(text, list); });
      },
      py::arg("hwid"), py::arg("filter_explicitcom_list"));
  module.def(
      "GetComFilterFlags",
      [](py::handle host) {
        Args args;
        ReadArgsFields(host, args, {"filter_embedusb", "filter_externcom", "filter_explicitcom_list"});
        return InCore([&] { return fe::GetComFilterFlags(args); });
      },
      py::arg("args"));
  // The host's own list object, so the pair handed back to a host shares it.
  module.def(
      "GetComFilterExpltList",
      [](py::handle host) -> py::object {
        std::optional<py::object> list = HostAttribute(host, "filter_explicitcom_list");
        // Without the attribute, a new empty list is returned; it is not shared with the host.
        return list ? *list : py::list();
      },
      py::arg("args"));
  module.def(
      "CheckComFiltered",
      [](const py::str& hwid, int64_t filter_flags, const py::iterable& filter_explicitcom_list) {
        return InCore([text = Text(hwid), filter_flags, list = Texts(filter_explicitcom_list)] {
          return fe::CheckComFiltered(text, filter_flags, list);
        });
      },
      py::arg("hwid"), py::arg("filter_flags"), py::arg("filter_explicitcom_list"));
}

using PathField = std::pair<const char*, std::string Args::*>;

// A tool that reads nothing of the record but the file names it needs: `(args)`.
auto PathTool(int (*tool)(const Args&), std::vector<PathField> fields) {
  return [tool, fields = std::move(fields)](py::handle host) {
    Args args;
    // For genkeycsrc this copies host.input into args.input and host.output into args.output; a
    // missing attribute raises before the tool runs.
    for (const auto& [field, member] : fields) args.*member = RequiredPath(host, field);
    return InCore([&] { return tool(args); });
  };
}

// What the e-fuse data and template tools read.
std::vector<PathField> GenerateFields() {
  return {{"xsdfile", &Args::xsdfile}, {"xmlfile", &Args::xmlfile}, {"outfile", &Args::outfile}};
}
// The same fields as GenerateFields, without outfile.
std::vector<PathField> CfgToXmlFields() { return {{"xsdfile", &Args::xsdfile}, {"xmlfile", &Args::xmlfile}}; }

// The e-fuse tool's class, which the front end takes from it as its own.
void BindEFuseGen(py::module_& module) {
  // No constructor is bound, so Python uses this class only for its two static tools.
  py::class_<dastrel::EFuseGen>(module, "EFuseGen")
      .def_static("Generate", PathTool(dastrel::EFuseGen::Generate, GenerateFields()), py::arg("args"))
      .def_static("CfgToXml", PathTool(dastrel::EFuseGen::CfgToXml, CfgToXmlFields()), py::arg("args"));
}

void BindTools(py::module_& module) {
  module.def("genkeycsrc", PathTool(fe::genkeycsrc, {{"input", &Args::input}, {"output", &Args::output}}),
             py::arg("args"));
  module.def("efusegen", PathTool(fe::efusegen, GenerateFields()), py::arg("args"));
  module.def("cfgtoxml", PathTool(fe::cfgtoxml, CfgToXmlFields()), py::arg("args"));
  module.def(
      "genkey",
      [](py::handle host) {
        Args args;
        ReadArgsFields(host, args, {"curve_type"});
        // Only the integer 1 selects the union file; any other value, a key pair.
        args.use_key_union = py::getattr(host, "use_key_union").equal(py::int_(1)) ? 1 : 0;
        // The stored 1 or 0 decides which paths are required: 1 needs gkeyfile alone, 0 needs both
        // gprivkeyfile and gpubkeyfile. The unused names are never read, so they may be absent
        // from the record.
        if (args.use_key_union == 1) {
          args.gkeyfile = RequiredPath(host, "gkeyfile");
        } else {
          args.gprivkeyfile = RequiredPath(host, "gprivkeyfile");
          args.gpubkeyfile = RequiredPath(host, "gpubkeyfile");
        }
        return InCore([&] { return fe::genkey(args); });
      },
      py::arg("args"));
  module.def(
      "genimghd",
      [](py::handle host) {
        Args args;
        // imgtype is checked as a str before any other field is read.
        args.imgtype = RequiredText(host, "imgtype");
        // What the head generation reads of the record.
        ReadArgsFields(host, args,
                       {"imgid", "curve_type", "ghash", "gpppkg", "use_key_union", "keyfile", "keyfilebl", "privkeyfile",
                        "pubkeyfile", "privkeyfilebl", "pubkeyfilebl", "burnaddr", "sysburnaddr", "blburnaddr",
                        "dribble_dld_en"});
        // The id is saved so the record is touched only when head generation changed it. For
        // example, imgid 0 set to 5 by the core is written back as 5; an unchanged id is not
        // written.
        const int64_t imgid = args.imgid;
        const int ret = InCore([&] { return fe::genimghd(args); });
        if (args.imgid != imgid) py::setattr(host, "imgid", py::int_(args.imgid));
        return ret;
      },
      py::arg("args"));
}

}  // namespace

void BindHostTools(py::module_& module) {
  BindPortFilters(module);
  BindEFuseGen(module);
  BindTools(module);
}

}  // namespace flash::binding
