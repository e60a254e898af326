#pragma once
// A host's own objects as Python itself treats them: attributes (only AttributeError means
// "absent") and file-system paths (str with surrogate escapes, bytes or os.PathLike, in the
// file system's encoding, as os.fsencode and os.fsdecode convert them).
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace flash::binding {

// The attribute `name` of `host`; nullopt only when reading it raises AttributeError (any other
// error of a property, a KeyboardInterrupt included, reaches the caller).
std::optional<pybind11::object> HostAttribute(pybind11::handle host, const char* name);
bool HasAttr(pybind11::handle host, const char* name);
pybind11::object GetAttrOr(pybind11::handle host, const char* name, pybind11::object fallback);

// A file name given as str, bytes or os.PathLike, in the file system's encoding; TypeError for
// anything else, ValueError for an embedded NUL.
std::string FsPath(pybind11::handle value);
// A text of the system (a path, a name read from a file) as str: bytes that are not valid in
// the file system's encoding become surrogate escapes, so the str converts back unchanged.
pybind11::str ToPyPath(const std::string& path);

// A path parameter or result of a binding: `[](const PathArg& path) { ... path.value ... }`
// takes what FsPath takes; a PathArg result comes back as ToPyPath makes it.
struct PathArg {
  std::string value;
};

}  // namespace flash::binding

namespace pybind11::detail {

template <>
struct type_caster<flash::binding::PathArg> {
  PYBIND11_TYPE_CASTER(flash::binding::PathArg, const_name("os.PathLike"));

  bool load(handle source, bool) {
    if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())), "__fspath__")) {
      return false;
    }
    value.value = flash::binding::FsPath(source);
    return true;
  }

  static handle cast(const flash::binding::PathArg& path, return_value_policy, handle) {
    return flash::binding::ToPyPath(path.value).release();
  }
};

}  // namespace pybind11::detail
