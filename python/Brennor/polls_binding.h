#pragma once
// Brennor's polling functions and the production-line registry, for the host's status polls.
#include <pybind11/pybind11.h>

namespace flash::binding {

void BindPolls(pybind11::module_& module);

}  // namespace flash::binding
