#pragma once
#include <pybind11/pybind11.h>

namespace flash::binding {

// The agent command framing: constants, trace switches, LPCCmd/LPCRsp/LPCInfo, payload
// cells, address rules and dumps.
void BindFraming(pybind11::module_& module);

}  // namespace flash::binding
