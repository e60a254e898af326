#pragma once
// The download manager half of the Download module: DLDManage (one per production line, made
// with the line object as parent), its records DLDStat and the re-sync state SyncDetInfo.
#include <pybind11/pybind11.h>

namespace flash::binding {

void BindManager(pybind11::module_& module);

}  // namespace flash::binding
