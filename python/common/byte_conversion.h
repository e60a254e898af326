#pragma once
// Byte strings across the Python border: the core's Bytes as `bytes`, and any bytes-like
// host value (bytes, bytearray, memoryview) as Bytes.
#include <optional>

#include <pybind11/pybind11.h>

#include "common/bytes.h"

namespace flash::binding {

pybind11::bytes ToPyBytes(ByteView data);
// Raises TypeError naming `what` for a value that is not bytes-like.
Bytes FromPyBytes(pybind11::handle value, const char* what);
// None is no value.
pybind11::object ToPyOptionalBytes(const std::optional<Bytes>& data);
std::optional<Bytes> FromPyOptionalBytes(pybind11::handle value, const char* what);

}  // namespace flash::binding
