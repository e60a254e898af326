#include "common/byte_conversion.h"

#include <string>

namespace py = pybind11;

namespace flash::binding {

py::bytes ToPyBytes(ByteView data) { return py::bytes(reinterpret_cast<const char*>(data.data()), data.size()); }

Bytes FromPyBytes(py::handle value, const char* what) {
  if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(what) + ": expected a bytes-like object, got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  const py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(value).request();
  const auto* begin = static_cast<const uint8_t*>(buffer.ptr);
  return Bytes(begin, begin + buffer.size * buffer.itemsize);
}

py::object ToPyOptionalBytes(const std::optional<Bytes>& data) {
  if (!data) return py::none();
  return ToPyBytes(*data);
}

std::optional<Bytes> FromPyOptionalBytes(py::handle value, const char* what) {
  if (value.is_none()) return std::nullopt;
  return FromPyBytes(value, what);
}

}  // namespace flash::binding
