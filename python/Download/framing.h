#pragma once
// The framing half of the Download module: constants and command ids, the trace switches and
// helpers, the checksums, and the classes ProtocolCmd, ProtocolRsp and ProtocolInfo.
#include <pybind11/pybind11.h>

namespace flash::binding {

void BindFraming(pybind11::module_& module);

}  // namespace flash::binding
