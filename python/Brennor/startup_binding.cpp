/*
 * Extends the Brennor module with the production-line registry and the front end's start-up state.
 * BindStartup gets the front end once, copies its constants onto the module, and binds ProductLine
 * with a holder that never deletes. It then has BindRegistryLines add the line, lock and package
 * methods to that same class, so that call must come after the class is bound. Registry calls from
 * the host go through UnderPLLockImpl, which takes tPLLock only when the calling thread does not
 * already hold it. Globals that change after start-up are not stored on the module; a module-level
 * __getattr__ reads them from the live state each time one is asked for.
 */
#include <memory>
#include <mutex>
#include <string>

#include <pybind11/stl.h>

#include "Brennor/bindings.h"
#include "Brennor/host_lock.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/module_support.h"
#include "frontend/flash_line_one.h"
#include "frontend/startup.h"
#include "siblings/wexley.h"

namespace py = pybind11;
using flash::frontend::Brennor;
using flash::frontend::FrontEnd;
using flash::frontend::ProductLine;

namespace flash::binding {

namespace {

// The registry's line as the host sees it; none for a number without a line.
py::object HostLine(const frontend::LineRef& line) {
  // dynamic_pointer_cast yields null both for an empty reference and for a line of another type,
  // so either case reaches the host as None.
  const auto flash_line = std::dynamic_pointer_cast<frontend::FlashLineOne>(line);
  return flash_line ? py::cast(flash_line) : py::none();
}

// Only an upcast, so registry calls that take a ProductionLine accept the host's FlashLineOne; no
// lookup or check happens here.
frontend::ProductionLine& RegisteredLine(frontend::FlashLineOne& line) { return line; }

// Each port becomes a (device, description, hwid) tuple, which is the shape of every plist entry.
py::object PortRecord(const PortInfo& port) { return py::make_tuple(port.device, port.description, port.hwid); }

}  // namespace

void UnderPLLockImpl(const std::function<void()>& run) {
  OwnedLock& lock = Brennor().tProductLine.tPLLock;
  CoreCall core;
  // The lock is made re-entrant by this check: a caller already inside tPLLock runs the work
  // directly instead of waiting on itself. The CoreCall scope opens before any wait on the lock.
  if (lock.HeldByCaller()) return run();
  std::lock_guard guard(lock);
  run();
}

namespace {

// The registry's lines, their busy states, its locks for a host and the package commands.
// The forms for a caller that holds tPLLock take it for a host that does not.
void BindRegistryLines(py::handle registry_class) {
  using frontend::FlashLineOne;
  // reinterpret_borrow wraps the class object that BindStartup already registered, so no new type
  // is made and these methods join ProductLine itself.
  auto registry = py::reinterpret_borrow<py::class_<ProductLine>>(registry_class);
  registry
      .def("IsLineExist",
           [](ProductLine& self, int64_t LineId) { return UnderPLLock([&] { return self.IsLineExist(LineId); }); },
           py::arg("LineId"))
      .def("CreateOneLine",
           [](ProductLine& self, int64_t LineId) { return UnderPLLock([&] { return self.CreateOneLine(LineId); }); },
           py::arg("LineId"))
      .def(
          "FindLineById",
          [](ProductLine& self, int64_t LineId) {
            // Only the lookup runs under tPLLock; the conversion to a host object happens after
            // the lock is released.
            return HostLine(UnderPLLock([&] { return self.FindLineById(LineId); }));
          },
          py::arg("LineId"))
      .def(
          "GetLineById",
          [](ProductLine& self, int64_t LineId) {
            frontend::LineRef line;
            {
              CoreCall core;
              // Unlike FindLineById, no tPLLock is taken here; only the CoreCall scope surrounds
              // the lookup, and it closes before HostLine builds the Python object.
              line = self.GetLineById(LineId);
            }
            return HostLine(line);
          },
          py::arg("LineId"))
      .def("SetLineStart",
           [](ProductLine& self, FlashLineOne& line) { UnderPLLock([&] { self.SetLineStart(RegisteredLine(line)); }); })
      .def("SetLineEnd",
           [](ProductLine& self, FlashLineOne& line) { UnderPLLock([&] { self.SetLineEnd(RegisteredLine(line)); }); })
      .def("GetLineStat",
           [](ProductLine& self, FlashLineOne& line) {
             return UnderPLLock([&] { return self.GetLineStat(RegisteredLine(line)); });
           })
      .def("IsLineBusy",
           [](ProductLine& self, FlashLineOne& line) {
             return UnderPLLock([&] { return self.IsLineBusy(RegisteredLine(line)); });
           })
      .def("TryLockLine", [](ProductLine& self, FlashLineOne& line) { return self.TryLockLine(line); }, ReleaseGil())
      .def("TryLockLineFunc", [](ProductLine& self, FlashLineOne& line) { return self.TryLockLineFunc(line); },
           ReleaseGil())
      .def("UnLockLine", [](ProductLine& self, FlashLineOne& line) { return self.UnLockLine(line); }, ReleaseGil())
      .def("UnLockLineFunc", [](ProductLine& self, FlashLineOne& line) { self.UnLockLineFunc(line); }, ReleaseGil());
  // Each lock method is bound together with its matching unlock method.
  DefLockOps(registry, "ImageLock", &ProductLine::ImageLock, "ImageUnLock", &ProductLine::ImageUnLock);
  DefLockOps(registry, "PLLock", &ProductLine::PLLock, "PLUnLock", &ProductLine::PLUnLock);
  // Both commands have the same member-pointer type, so one initializer list can hold them and one
  // loop can bind them.
  for (const auto& [name, command] : {std::pair{"Pkg2Img", &ProductLine::Pkg2Img},
                                      std::pair{"ChkPkgImg", &ProductLine::ChkPkgImg}}) {
    registry.def(
        name,
        [command](ProductLine& self, py::handle host) {
          Args args;
          // The host's args object is read into a C++ Args before the CoreCall scope opens, so a
          // conversion error is raised before the command starts.
          ReadArgs(host, args);
          CoreCall core;
          return (self.*command)(args);
        },
        py::arg("args"));
  }
}

}  // namespace

py::object ToHostRecord(const Args& args) {
  // A new SimpleNamespace is built on each call, so two reads of args give two distinct objects.
  py::object record = py::module_::import("types").attr("SimpleNamespace")();
  // Only the fields chosen by kLoadedField | kRunField are written onto the record.
  WriteArgs(record, args, kLoadedField | kRunField, false);
  return record;
}

void BindStartup(py::module_& module) {
  // The front end is looked up once here and captured by __getattr__ below, so every later read
  // uses the same object.
  FrontEnd* front_end;
  {
    CoreCall core;  // the start-up lists the ports and logs
    front_end = &Brennor();
  }
  namespace fe = flash::frontend;
  module.attr("__version__") = fe::kVersion;
  module.attr("DEFAULT_BAUD") = fe::DEFAULT_BAUD;
  module.attr("DEFAULT_PORT") = fe::DEFAULT_PORT;
  module.attr("TopCfgFile") = py::none();
  module.attr("ModName") = fe::ModName;
  module.attr("imgidx_ag") = fe::imgidx_ag;
  module.attr("imgidx_bl") = fe::imgidx_bl;
  module.attr("imgidx_sys") = fe::imgidx_sys;
  module.attr("BoardStatusNotReset") = fe::BoardStatusNotReset;
  module.attr("BoardStatusReset") = fe::BoardStatusReset;
  module.attr("AgNotDownloadStatus") = fe::AgNotDownloadStatus;
  module.attr("AgDownloadStatus") = fe::AgDownloadStatus;
  // The build information's public names.
  module.attr("lib_rev_info") = wexley::lib_rev_info;
  module.attr("lib_build_info") = wexley::lib_build_info;

  BindCoreLock(module);
  const auto reference = py::return_value_policy::reference;
  // The reference policy hands the host a view of the lock, with no copy and no ownership.
  module.attr("tGlobalLock") = py::cast(&front_end->tGlobalLock(), reference);

  // Held without deletion: the registry lives as long as the process.
  py::class_<ProductLine, std::unique_ptr<ProductLine, py::nodelete>>(module, "ProductLine")
      .def_property_readonly("ModName", &ProductLine::ModName)
      .def_property_readonly("args",
                             [](const ProductLine& self) {
                               const auto args = self.args();
                               // Raising AttributeError rather than returning None makes
                               // hasattr(registry, "args") false while the registry has no args.
                               if (!args) throw py::attribute_error("'ProductLine' object has no attribute 'args'");
                               return ToHostRecord(*args);
                             })
      .def_property_readonly("tImageLock", [](ProductLine& self) { return &self.tImageLock; }, reference)
      .def_property_readonly("tPLLock", [](ProductLine& self) { return &self.tPLLock; }, reference)
      .def("GetPLStat", &ProductLine::GetPLStat, ReleaseGil())
      .def("ResetDldStat", &ProductLine::ResetDldStat, ReleaseGil())
      .def("ResetDldStatIdleLines", &ProductLine::ResetDldStatIdleLines, ReleaseGil());
  // Must follow the class_ definition above, because BindRegistryLines borrows the class through
  // this module attribute.
  BindRegistryLines(module.attr("ProductLine"));
  // The registry's single instance: making a ProductLine hands it back, already initialised.
  py::object registry_class = module.attr("ProductLine");
  // __new__ below returns this object, so ProductLine() gives the process's registry rather than a
  // new one.
  registry_class.attr("_INSTANCE") = py::cast(&front_end->tProductLine, py::return_value_policy::take_ownership);
  registry_class.attr("__new__") =
      py::staticmethod(py::cpp_function([](const py::object& cls) { return cls.attr("_INSTANCE"); }));
  // The empty __init__ leaves the registry's state untouched when ProductLine() is called again.
  // Neither __new__ nor __init__ takes further arguments, so ProductLine(x) raises TypeError.
  registry_class.attr("__init__") = py::cpp_function([](ProductLine&) {}, py::is_method(registry_class));

  // The globals that change are read from the live state at each access.
  ListLiveNames(module, {"tProductLine", "plist", "agimginfo", "imglist", "fleximglist", "imgidx_cp_sys", "pkgflag",
                         "arg_pkg_path_val"});
  // Python calls a module's __getattr__ only when normal lookup fails, so none of these names may
  // also be set as a plain module attribute, or the stale value would be seen instead.
  module.def("__getattr__", [front_end](const std::string& name) -> py::object {
    if (name == "tProductLine") return py::cast(&front_end->tProductLine, py::return_value_policy::reference);
    if (name == "plist") {
      py::list ports;
      // The port list is rebuilt from plist on every read.
      for (const PortInfo& port : front_end->plist) ports.append(PortRecord(port));
      return ports;
    }
    if (name == "agimginfo") {
      frontend::ImageEntry entry;
      {
        CoreCall core;
        entry = front_end->tProductLine.agimginfo();
      }
      // An empty image entry reaches the host as None.
      return entry ? py::cast(entry) : py::none();
    }
    std::shared_ptr<const frontend::ImageTables> tables;
    {
      CoreCall core;
      // A single Tables() snapshot serves the whole read. It is fetched even for a name that ends
      // in AttributeError.
      tables = front_end->images.Tables();
    }
    if (name == "imglist") return py::cast(tables->imglist);
    if (name == "fleximglist") return py::cast(tables->fleximglist);
    if (name == "imgidx_cp_sys") return py::int_(tables->imgidx_cp_sys);
    if (name == "pkgflag") return py::int_(tables->pkgflag);
    if (name == "arg_pkg_path_val") return py::str(tables->arg_pkg_path_val);
    // Any other name raises AttributeError, so hasattr and getattr with a default behave as they
    // do for an ordinary module.
    throw py::attribute_error("module 'Brennor' has no attribute '" + name + "'");
  });
}

}  // namespace flash::binding
