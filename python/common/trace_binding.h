#pragma once
// A protocol module's trace switches on its Python face: SetTraceInfo(args), TraceTime,
// trans, trace, and the switches as module attributes that always show the current values
// (they change only through SetTraceInfo; assigning one raises AttributeError).
#include <pybind11/pybind11.h>

#include "common/trace_switches.h"

namespace flash::binding {

void BindTraceSwitches(pybind11::module_& module, TraceSwitches& switches);

}  // namespace flash::binding
