#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pybind11/stl.h>

#include "Brennor/bindings.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/module_support.h"
#include "frontend/startup.h"
#include "siblings/wexley.h"

namespace py = pybind11;
using flash::frontend::Brennor;
using flash::frontend::FrontEnd;
using flash::frontend::ProductLine;

namespace flash::binding {

namespace {

// One of the core's locks for a host, as a context manager. Only the thread that took it may
// release it; waiting happens without the GIL. A signal handler's exception raised on the way
// back leaves the lock free: the host never learns it was taken.
class HostLock {
 public:
  explicit HostLock(std::mutex& mutex) : mutex_(mutex) {}
  bool acquire(bool blocking) {
    std::unique_lock lock(mutex_, std::defer_lock);
    {
      CoreCall core;
      if (blocking) {
        lock.lock();
      } else if (!lock.try_lock()) {
        return false;
      }
    }
    lock.release();
    owner_ = std::this_thread::get_id();
    return true;
  }
  void release() {
    if (owner_.load() != std::this_thread::get_id()) throw std::runtime_error("release unlocked lock");
    owner_ = std::thread::id();
    mutex_.unlock();
  }

 private:
  std::mutex& mutex_;
  std::atomic<std::thread::id> owner_{};
};

// One wrapper per lock, so a release through any handle finds the taker.
HostLock& HostLockOf(std::mutex& mutex) {
  static std::mutex wrappers_mutex;
  static std::map<std::mutex*, std::unique_ptr<HostLock>> wrappers;
  std::lock_guard lock(wrappers_mutex);
  auto& wrapper = wrappers[&mutex];
  if (!wrapper) wrapper = std::make_unique<HostLock>(mutex);
  return *wrapper;
}

py::object PortRecord(const PortInfo& port) { return py::make_tuple(port.device, port.description, port.hwid); }

}  // namespace

py::object ToHostRecord(const Args& args) {
  py::object record = py::module_::import("types").attr("SimpleNamespace")();
  WriteArgs(record, args, kLoadedField | kRunField, false);
  return record;
}

void BindStartup(py::module_& module) {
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

  py::class_<HostLock>(module, "CoreLock")
      .def("acquire", &HostLock::acquire, py::arg("blocking") = true)
      .def("release", &HostLock::release)
      .def("__enter__", [](HostLock& self) { return self.acquire(true); })
      .def("__exit__", [](HostLock& self, py::args) { self.release(); });
  const auto reference = py::return_value_policy::reference;
  module.attr("tGlobalLock") = py::cast(&HostLockOf(front_end->tGlobalLock()), reference);

  py::class_<ProductLine>(module, "ProductLine")
      .def_property_readonly("ModName", &ProductLine::ModName)
      .def_property_readonly("args",
                             [](const ProductLine& self) {
                               const auto args = self.args();
                               if (!args) throw py::attribute_error("'ProductLine' object has no attribute 'args'");
                               return ToHostRecord(*args);
                             })
      .def_property_readonly(
          "tImageLock", [](ProductLine& self) { return &HostLockOf(self.tImageLock); }, reference)
      .def_property_readonly("tPLLock", [](ProductLine& self) { return &HostLockOf(self.tPLLock); }, reference)
      .def("GetPLStat", &ProductLine::GetPLStat, ReleaseGil())
      .def("ResetDldStat", &ProductLine::ResetDldStat, ReleaseGil())
      .def("ResetDldStatIdleLines", &ProductLine::ResetDldStatIdleLines, ReleaseGil());

  // The globals that change are read from the live state at each access.
  ListLiveNames(module, {"tProductLine", "plist", "agimginfo", "imglist", "fleximglist", "imgidx_cp_sys", "pkgflag",
                         "arg_pkg_path_val"});
  module.def("__getattr__", [front_end](const std::string& name) -> py::object {
    if (name == "tProductLine") return py::cast(&front_end->tProductLine, py::return_value_policy::reference);
    if (name == "plist") {
      py::list ports;
      for (const PortInfo& port : front_end->plist) ports.append(PortRecord(port));
      return ports;
    }
    if (name == "agimginfo") {
      frontend::ImageEntry entry;
      {
        CoreCall core;
        entry = front_end->agimginfo();
      }
      return entry ? py::cast(entry) : py::none();
    }
    std::shared_ptr<const frontend::ImageTables> tables;
    {
      CoreCall core;
      tables = front_end->images.Tables();
    }
    if (name == "imglist") return py::cast(tables->imglist);
    if (name == "fleximglist") return py::cast(tables->fleximglist);
    if (name == "imgidx_cp_sys") return py::int_(tables->imgidx_cp_sys);
    if (name == "pkgflag") return py::int_(tables->pkgflag);
    if (name == "arg_pkg_path_val") return py::str(tables->arg_pkg_path_val);
    throw py::attribute_error("module 'Brennor' has no attribute '" + name + "'");
  });
}

}  // namespace flash::binding
