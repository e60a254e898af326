/*
 * Moves parameter records between Python host objects and the core's Args and CmdArgs. Reading
 * walks every field with VisitFields, fetches the host attribute of the same name and converts it
 * through the Convert specialization for that field's type. Writing converts every selected field
 * into a staged list first and then sets them on the host all or nothing. Serial port fields
 * depend on a conversion pair installed at runtime through SetSerialPortConversion and kept in a
 * shared guarded global. RegisterRecordTypes binds the record classes, or reuses them when they
 * are already registered.
 */
#include "common/args_conversion.h"

#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "common/byte_conversion.h"
#include "common/guarded_value.h"
#include "common/host_object.h"
#include "common/record_binding.h"

namespace py = pybind11;

namespace flash::binding {

namespace {

// Never destroyed, as everything a line thread may reach while the process exits.
GuardedValue<SerialPortConversion>& SerialConversion() {
  // The object is allocated once and never freed, so no static destructor runs for it at exit.
  // Function-local static initialisation is thread-safe in C++11.
  static auto& conversion = *new GuardedValue<SerialPortConversion>();
  return conversion;
}

[[noreturn]] void WrongKind(const char* field, const char* expected, py::handle value) {
  // The message gives the field and the type received, for example "record field 'linenum':
  // expected int, got str".
  throw py::type_error(std::string("record field '") + field + "': expected " + expected + ", got " +
                       std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

template <class T>
struct Convert;

template <>
struct Convert<int64_t> {
  static py::object ToPython(int64_t value) { return py::int_(value); }
  static void FromPython(py::handle value, int64_t& out, const char* field) {
    // bool passes as an int subclass, while float is refused. overflow turns non-zero for values
    // outside long long, such as 2**63.
    if (!PyLong_Check(value.ptr())) WrongKind(field, "int", value);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) throw std::overflow_error(std::string("record field '") + field + "': integer out of range");
    out = number;
  }
};

template <>
struct Convert<uint64_t> {
  static py::object ToPython(uint64_t value) { return py::int_(value); }
  static void FromPython(py::handle value, uint64_t& out, const char* field) {
    if (!PyLong_Check(value.ptr())) WrongKind(field, "int", value);
    // Negative values and values above 2**64-1 set OverflowError. That error is cleared and
    // rethrown with the field's name.
    const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      throw std::overflow_error(std::string("record field '") + field + "': integer out of range");
    }
    out = number;
  }
};

// Texts are mostly paths and port names: they cross in the file system's encoding, so bytes,
// os.PathLike and str with surrogate escapes (from os.fsdecode, sys.argv) come back unchanged.
template <>
struct Convert<std::string> {
  static py::object ToPython(const std::string& value) { return ToPyPath(value); }
  static void FromPython(py::handle value, std::string& out, const char* field) {
    // Accepts str, bytes or any object with __fspath__. Anything else is refused before FsPath
    // sees it.
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyObject_HasAttrString(value.ptr(), "__fspath__")) {
      WrongKind(field, "str, bytes or os.PathLike", value);
    }
    out = FsPath(value);
  }
};

template <>
struct Convert<Bytes> {
  static py::object ToPython(const Bytes& value) { return ToPyBytes(value); }
  static void FromPython(py::handle value, Bytes& out, const char* field) {
    // Only bytes and bytearray are accepted, so memoryview or a list of ints raises TypeError.
    if (!PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) WrongKind(field, "bytes", value);
    out = FromPyBytes(value, field);
  }
};

template <>
struct Convert<TextList> {
  static py::object ToPython(const TextList& value) { return py::cast(value); }
  static void FromPython(py::handle value, TextList& out, const char* field) {
    // Items are gathered in a temporary list, so out stays unchanged if any item fails to convert.
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) WrongKind(field, "list of str", value);
    TextList texts;
    for (py::handle item : value) {
      std::string text;
      Convert<std::string>::FromPython(item, text, field);
      texts.push_back(std::move(text));
    }
    out = std::move(texts);
  }
};

// Record parts: our own classes, or any object with the same attributes.
template <>
struct Convert<LineConfig> {
  static py::object ToPython(const LineConfig& value) { return py::cast(value); }
  static void FromPython(py::handle value, LineConfig& out, const char* field) {
    // An instance of the bound class is copied directly. Any other object is read attribute by
    // attribute.
    if (py::isinstance<LineConfig>(value)) {
      out = value.cast<LineConfig>();
      return;
    }
    LineConfig table;
    // A missing or None linenum leaves the table's default.
    if (const auto linenum = HostAttribute(value, "linenum"); linenum && !linenum->is_none()) {
      int64_t number = 0;
      Convert<int64_t>::FromPython(*linenum, number, field);
      table.linenum = number;
    }
    // tLineList, and port and valid on each entry, are required, so a missing one raises
    // AttributeError. idx may be None.
    for (py::handle entry : value.attr("tLineList")) {
      LinePara line;
      Convert<std::string>::FromPython(entry.attr("port"), line.port, field);
      Convert<int64_t>::FromPython(entry.attr("valid"), line.valid, field);
      if (const py::object idx = entry.attr("idx"); !idx.is_none()) {
        int64_t number = 0;
        Convert<int64_t>::FromPython(idx, number, field);
        line.idx = number;
      }
      table.tLineList.push_back(std::move(line));
    }
    out = std::move(table);
  }
};

template <>
struct Convert<FlexList> {
  static py::object ToPython(const FlexList& value) { return py::cast(value); }
  static void FromPython(py::handle value, FlexList& out, const char* field) {
    FlexList images;
    for (py::handle entry : value) {
      // Entries may mix bound TFleximg objects with plain objects carrying the same attributes.
      if (py::isinstance<TFleximg>(entry)) {
        images.push_back(entry.cast<TFleximg>());
        continue;
      }
      TFleximg image;
      Convert<std::string>::FromPython(entry.attr("flexname"), image.flexname, field);
      // A None filepath leaves the image's filepath at its default.
      if (const py::object filepath = entry.attr("filepath"); !filepath.is_none()) {
        std::string path;
        Convert<std::string>::FromPython(filepath, path, field);
        image.filepath = std::move(path);
      }
      Convert<int64_t>::FromPython(entry.attr("burnaddr"), image.burnaddr, field);
      Convert<std::string>::FromPython(entry.attr("opt_storage_type_str"), image.opt_storage_type_str, field);
      images.push_back(std::move(image));
    }
    out = std::move(images);
  }
};

template <>
struct Convert<FilterPara> {
  static py::object ToPython(const FilterPara& value) {
    return py::make_tuple(value.first, Convert<TextList>::ToPython(value.second));
  }
  static void FromPython(py::handle value, FilterPara& out, const char* field) {
    py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    // Any sized object of length two is accepted, for example (1, ["a"]) gives first 1 and second
    // ["a"]. py::len raises for objects without a length.
    if (py::len(pair) != 2) WrongKind(field, "a (flags, list) pair", value);
    Convert<int64_t>::FromPython(pair[0], out.first, field);
    Convert<TextList>::FromPython(pair[1], out.second, field);
  }
};

template <class T>
struct Convert<std::optional<T>> {
  static py::object ToPython(const std::optional<T>& value) {
    return value ? Convert<T>::ToPython(*value) : py::none();
  }
  static void FromPython(py::handle value, std::optional<T>& out, const char* field) {
    if (value.is_none()) {
      out.reset();
      return;
    }
    // The value is converted into a fresh T first, so out is replaced only when the conversion
    // succeeds.
    T converted{};
    Convert<T>::FromPython(value, converted, field);
    out = std::move(converted);
  }
};

template <>
struct Convert<SerialPortRef> {
  static py::object ToPython(const SerialPortRef& value) {
    const auto to_python = SerialConversion().Get().to_python;
    if (!value) return py::none();
    // An empty reference becomes None. With no to_python installed, a null object is returned,
    // which Stage treats as nothing to write.
    return to_python ? to_python(value) : py::object();
  }
  static void FromPython(py::handle value, SerialPortRef& out, const char*) {
    const auto from_python = SerialConversion().Get().from_python;
    // None clears the reference. A non-None value with no from_python installed leaves out as it
    // was.
    if (value.is_none()) {
      out.reset();
    } else if (from_python) {
      out = from_python(value);
    }
  }
};

template <class T>
constexpr bool kMayBeAbsent = false;
template <class T>
constexpr bool kMayBeAbsent<std::optional<T>> = true;
template <>
constexpr bool kMayBeAbsent<SerialPortRef> = true;

template <class T>
bool IsAbsent(const T& field) {
  // if constexpr keeps the !field test out of types that have no boolean conversion.
  if constexpr (kMayBeAbsent<T>) {
    return !field;
  } else {
    return false;
  }
}

template <class T>
void ReadOne(py::handle host, const FieldInfo& info, T& field) {
  const std::optional<py::object> attribute = HostAttribute(host, info.name);
  // A missing host attribute leaves the field at its current value.
  if (!attribute) return;
  const py::object& value = *attribute;
  // None for a field that cannot be absent keeps the record's value.
  if (value.is_none() && !kMayBeAbsent<T>) return;
  Convert<T>::FromPython(value, field, info.name);
}

// The host's attributes that a write-back sets, converted before the first is set.
using Assignments = std::vector<std::pair<const char*, py::object>>;

template <class T>
void Stage(Assignments& assignments, const FieldInfo& info, const T& field, bool absent_as_none) {
  // Absent fields are skipped unless absent_as_none is set, in which case they are written as
  // None.
  if (IsAbsent(field) && !absent_as_none) return;
  py::object value = Convert<T>::ToPython(field);
  if (!value) return;  // no conversion installed
  assignments.emplace_back(info.name, std::move(value));
}

// All or nothing: when the host refuses one attribute, those already set get their old values
// back (or go again, when the host had none).
void Assign(py::handle host, const Assignments& assignments) {
  // previous[i] holds the attribute as it was before assignment i, or nullopt when the host had
  // none.
  std::vector<std::optional<py::object>> previous;
  previous.reserve(assignments.size());
  size_t set = 0;
  try {
    for (const auto& [name, value] : assignments) {
      previous.push_back(HostAttribute(host, name));
      py::setattr(host, name, value);
      ++set;
    }
  } catch (...) {
    // Only the first set assignments are undone, because the one that threw was never counted.
    // Errors during the undo are cleared so the original exception is the one rethrown.
    for (size_t i = 0; i < set; ++i) {
      const int undone = previous[i] ? PyObject_SetAttrString(host.ptr(), assignments[i].first, previous[i]->ptr())
                                     : PyObject_DelAttrString(host.ptr(), assignments[i].first);
      if (undone != 0) PyErr_Clear();
    }
    throw;
  }
}

// A record is an object with attributes. None, a number or a text in its place has none of the
// fields and would read as an empty record, hiding the host's mistake.
void RequireRecord(py::handle host) {
  PyObject* object = host.ptr();
  // bool is also refused because it subclasses int. Objects such as lists or dicts pass, and their
  // missing attributes simply read as absent.
  if (object == Py_None || PyLong_Check(object) || PyFloat_Check(object) || PyUnicode_Check(object) ||
      PyBytes_Check(object) || PyByteArray_Check(object)) {
    throw py::type_error("expected a parameter record (an object with attributes), got " +
                         std::string(py::str(py::type::handle_of(host).attr("__name__"))));
  }
}

}  // namespace

void ReadArgs(py::handle host, Args& args) {
  RequireRecord(host);
  // Every field is read in VisitFields order, and fields the host lacks keep their values in args.
  VisitFields(args, [&](const FieldInfo& info, auto& field) { ReadOne(host, info, field); });
}

void ReadArgsFields(py::handle host, Args& args, std::initializer_list<std::string_view> names) {
  RequireRecord(host);
  // Each field is checked against every given name. Names that match no field are ignored without
  // error.
  VisitFields(args, [&](const FieldInfo& info, auto& field) {
    for (std::string_view name : names)
      if (name == info.name) ReadOne(host, info, field);
  });
}

void ReadCmdArgs(py::handle host, CmdArgs& cmdargs) {
  RequireRecord(host);
  VisitFields(cmdargs, [&](const FieldInfo& info, auto& field) { ReadOne(host, info, field); });
}

void WriteArgs(py::handle host, const Args& args, unsigned groups, bool absent_as_none) {
  Assignments assignments;
  VisitFields(args, [&](const FieldInfo& info, const auto& field) {
    // groups is a bit mask, and a field is written when it shares any bit with its own groups. For
    // example, groups 0b11 selects fields in either group.
    if (info.groups & groups) Stage(assignments, info, field, absent_as_none);
  });
  Assign(host, assignments);
}

void WriteChangedArgs(py::handle host, const Args& given, const Args& done) {
  Assignments assignments;
  VisitFieldPairs(given, done, [&](const FieldInfo& info, const auto& before, const auto& after) {
    // Only fields that differ between given and done are written, with emptied ones set to None.
    // For example, x going from 1 to 2 writes x = 2, while an unchanged y is not written.
    if (!(before == after)) Stage(assignments, info, after, true);
  });
  Assign(host, assignments);
}

void WriteCmdArgs(py::handle host, const CmdArgs& cmdargs, unsigned groups) {
  Assignments assignments;
  VisitFields(cmdargs, [&](const FieldInfo& info, const auto& field) {
    // Absent fields are never written here, since absent_as_none is false.
    if (info.groups & groups) Stage(assignments, info, field, false);
  });
  Assign(host, assignments);
}

// Exchange swaps the pair under the guard, and the Convert functions read it through Get on each
// call.
void SetSerialPortConversion(SerialPortConversion conversion) { SerialConversion().Exchange(std::move(conversion)); }

void RegisterRecordTypes(py::module_& module) {
  // get_type_info is non-null when LineConfig already has a pybind11 registration. The three
  // classes are bound together below, so the other two are expected to be registered as well.
  if (py::detail::get_type_info(typeid(LineConfig))) {
    // Registered by a module loaded earlier: pybind11 shares the classes between modules.
    module.attr("LinePara") = py::type::of<LinePara>();
    module.attr("LineConfig") = py::type::of<LineConfig>();
    module.attr("TFleximg") = py::type::of<TFleximg>();
    return;
  }
  // Equality in Python compares through the C++ operator== on the record.
  BindRecord<LinePara>(module, "LinePara").def("__eq__", [](const LinePara& a, const LinePara& b) { return a == b; });
  BindRecord<LineConfig>(module, "LineConfig")
      .def("Reset", &LineConfig::Reset)
      .def("AddLine", &LineConfig::AddLine)
      .def("IsPortExist", &LineConfig::IsPortExist)
      .def("__eq__", [](const LineConfig& a, const LineConfig& b) { return a == b; });
  BindRecord<TFleximg>(module, "TFleximg")
      .def("valid", &TFleximg::valid)
      .def("__eq__", [](const TFleximg& a, const TFleximg& b) { return a == b; });
}

}  // namespace flash::binding
