#pragma once
// Brennor's command entry point do_main and the standalone command line (main, _main).
#include <pybind11/pybind11.h>

namespace flash::binding {

void BindDispatch(pybind11::module_& module);

}  // namespace flash::binding
