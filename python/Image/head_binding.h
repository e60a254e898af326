#pragma once
#include <pybind11/pybind11.h>

namespace flash::binding {

// The six head record classes: VersionInfo, CtlInfo, ImageHeadReserve0, ImagebodyInfo,
// ReservedArea and ImageHead.
void BindHeadRecords(pybind11::module_& module);

}  // namespace flash::binding
