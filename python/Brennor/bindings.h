#pragma once
// The Brennor module's parts, one binding file per concern of the front end.
#include <functional>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "common/args.h"

namespace flash::binding {

// Module values, the live globals and the registry; starts the front end.
void BindStartup(pybind11::module_& module);
// trans, FatalError, version, the integer converters, TopThreadMsg, show_svn_version.
void BindModuleUtils(pybind11::module_& module);
// Loading the active record, copies and the per-call overlay, the optional-storage queries.
void BindParamCopies(pybind11::module_& module);
// The image table's builders and look-ups.
void BindImageTable(pybind11::module_& module);
// PreLoadConstPara, do_init, do_LoadParaToArg.
void BindHostInit(pybind11::module_& module);
// Port listing and filters, the host-side tools and the e-fuse tool's EFuseGen.
void BindHostTools(pybind11::module_& module);

// The line classes: LineControl, FlashOperation, FlashLineOne.
void BindLineClasses(pybind11::module_& module);

// Runs `run` without the GIL with the registry's tPLLock held: taken for the call, unless the
// calling thread holds it already through the host's PLLock.
void UnderPLLockImpl(const std::function<void()>& run);
template <class Run>
auto UnderPLLock(Run run) {
  if constexpr (std::is_void_v<decltype(run())>) {
    UnderPLLockImpl(run);
  } else {
    decltype(run()) result{};
    UnderPLLockImpl([&] { result = run(); });
    return result;
  }
}

// A record of the core handed to a host: a new types.SimpleNamespace with every field that
// is set.
pybind11::object ToHostRecord(const Args& args);

}  // namespace flash::binding
