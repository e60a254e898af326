#include "Brennor/host_lock.h"

#include <memory>

#include "common/owned_lock.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

bool Acquire(OwnedLock& lock, bool blocking) {
  return TakeForHost(
      [&] {
        if (!blocking) return lock.try_lock();
        lock.lock();
        return true;
      },
      [&] { lock.unlock(); });
}

}  // namespace

void BindCoreLock(py::module_& module) {
  // The locks live as long as the process: a host only ever holds references to them.
  py::class_<OwnedLock, std::unique_ptr<OwnedLock, py::nodelete>>(module, "CoreLock")
      .def("acquire", &Acquire, py::arg("blocking") = true)
      .def("release", &OwnedLock::unlock, ReleaseGil())
      .def("__enter__", [](OwnedLock& self) { return Acquire(self, true); })
      .def("__exit__", [](OwnedLock& self, const py::args&) { self.unlock(); }, ReleaseGil());
}

}  // namespace flash::binding
