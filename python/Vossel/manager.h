#pragma once
#include <pybind11/pybind11.h>

namespace flash::binding {

// The Python class LPCManage: a line's agent command manager made with the host's line object.
void RegisterLPCManage(pybind11::module_& module);

}  // namespace flash::binding
