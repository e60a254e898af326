#pragma once
// The core's locks as a host takes them: the registry's and the line's lock operations and the
// lock objects themselves (tGlobalLock, tImageLock, tPLLock). Every form reaches the same
// OwnedLock, so any pairing of them on one thread leaves the lock free, and a release that the
// lock refuses (another thread's hold, a free lock) raises RuntimeError and changes nothing.
#include <pybind11/pybind11.h>

#include "common/core_call.h"

namespace flash::binding {

// Takes a lock for the host through `take` (which waits, or tries once and answers whether it
// took it), without the GIL. When a signal handler's exception is raised on the way back, the
// lock is given back through `give_back` first: the host never learns it was taken.
template <class Take, class GiveBack>
bool TakeForHost(Take&& take, GiveBack&& give_back) {
  bool taken = false;
  try {
    CoreCall core;
    taken = take();
  } catch (...) {
    if (taken) give_back();
    throw;
  }
  return taken;
}

// `take_name` and `give_name` on `cls` for the operations that take and release a lock.
template <class Cls, class Self>
void DefLockOps(Cls& cls, const char* take_name, void (Self::*take)(), const char* give_name, void (Self::*give)()) {
  cls.def(take_name, [take, give](Self& self) {
    TakeForHost(
        [&] {
          (self.*take)();
          return true;
        },
        [&] { (self.*give)(); });
  });
  cls.def(give_name, give, ReleaseGil());
}

// The class CoreLock of the lock objects: acquire(blocking=True), release, and `with`.
void BindCoreLock(pybind11::module_& module);

}  // namespace flash::binding
