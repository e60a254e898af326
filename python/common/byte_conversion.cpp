/*
 * Converts byte strings between the core's Bytes and Python. Outgoing data is copied into a new
 * bytes object, and incoming values are read through the buffer protocol. The optional variants
 * map None to an empty optional and otherwise call the plain converters.
 */
#include "common/byte_conversion.h"

#include <string>

namespace py = pybind11;

namespace flash::binding {

py::bytes ToPyBytes(ByteView data) { return py::bytes(reinterpret_cast<const char*>(data.data()), data.size()); }

Bytes FromPyBytes(py::handle value, const char* what) {
  // Text is refused outright, and the error names the caller's label and the value's type: passing
  // 'abc' as "data" raises "data: expected a bytes-like object, got str".
  if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(what) + ": expected a bytes-like object, got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  Py_buffer view;
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_FULL_RO) != 0) throw py::error_already_set();
  // A strided or reversed view is gathered in its logical order, never read as the raw
  // memory from its start.
  Bytes data(size_t(view.len));
  // The view is released before any copy failure is raised, so the host's buffer never stays
  // exported after an error.
  const int copied = PyBuffer_ToContiguous(data.data(), &view, view.len, 'C');
  PyBuffer_Release(&view);
  if (copied != 0) throw py::error_already_set();
  return data;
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
