/*
 * Wraps CPython's attribute and file-system-encoding calls. A missing attribute becomes an empty
 * optional or a fallback, and paths are converted to and from the file system's encoding. Any
 * other Python error is rethrown as error_already_set.
 */
#include "common/host_object.h"

namespace py = pybind11;

namespace flash::binding {

std::optional<py::object> HostAttribute(py::handle host, const char* name) {
  PyObject* value = PyObject_GetAttrString(host.ptr(), name);
  if (value != nullptr) return py::reinterpret_steal<py::object>(value);
  // Only AttributeError is swallowed. The error indicator is cleared before returning nullopt, so
  // no stale exception is left for the next Python call.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return std::nullopt;
}

bool HasAttr(py::handle host, const char* name) { return HostAttribute(host, name).has_value(); }

py::object GetAttrOr(py::handle host, const char* name, py::object fallback) {
  std::optional<py::object> value = HostAttribute(host, name);
  return value ? std::move(*value) : std::move(fallback);
}

std::string FsPath(py::handle value) {
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(value.ptr(), &encoded) == 0) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(encoded));
}

py::str ToPyPath(const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), Py_ssize_t(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

}  // namespace flash::binding
