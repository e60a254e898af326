#pragma once
// The logging facility's LogMgr for Python: every module keeps its own instance as `tLogMgr`.
#include <pybind11/pybind11.h>

namespace flash::binding {

// Registers LogMgr and its loggers (the first module that loads does; the others share the
// classes) and sets the module's `tLogMgr` to a new instance.
void AddLogMgr(pybind11::module_& module);

}  // namespace flash::binding
