#pragma once
// Binds a record generated from a field table (common/record_table.h) as a Python class: one
// attribute per field, in table order. A read gives a copy of the field (never a reference into
// a list that the next write or load replaces); a write replaces the field. A field that starts
// as none shows None; one that the reader adds has no attribute until it is set.
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/core_call.h"
#include "common/host_object.h"
#include "common/record_table.h"

namespace flash::binding {

// The lock that writers of a shared record hold (a configuration load writing the module's
// records); empty for records that only their Python object owns.
using RecordLock = std::function<std::unique_lock<std::mutex>()>;

// Runs `access` on a record: under `lock`, taken with the GIL released, when there is one.
template <class Access>
auto UnderRecordLock(const RecordLock& lock, Access&& access) {
  if (!lock) return access();
  CoreCall core;
  const std::unique_lock<std::mutex> held = lock();
  return access();
}

// Texts of the records are mostly paths: they cross in the file system's encoding.
template <class Field>
pybind11::object FieldToPython(const Field& value) {
  if constexpr (std::is_same_v<Field, std::string>) {
    return ToPyPath(value);
  } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
    return value ? pybind11::object(ToPyPath(*value)) : pybind11::none();
  } else {
    return pybind11::cast(value);
  }
}

template <class Field>
Field FieldFromPython(pybind11::handle value) {
  if constexpr (std::is_same_v<Field, std::string>) {
    return FsPath(value);
  } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
    return value.is_none() ? std::nullopt : std::optional<std::string>(FsPath(value));
  } else {
    try {
      return value.cast<Field>();
    } catch (const pybind11::cast_error&) {
      throw pybind11::type_error("cannot take a " + std::string(pybind11::str(pybind11::type::handle_of(value).attr("__name__"))) +
                                 " value for this field");
    }
  }
}

template <class Record>
pybind11::class_<Record> BindRecord(pybind11::handle scope, const char* class_name, RecordLock lock = {}) {
  namespace py = pybind11;
  py::class_<Record> cls(scope, class_name);
  cls.def(py::init<>());
  Record::VisitMembers([&](const RecordField& field, auto member) {
    using Field = std::remove_reference_t<decltype(std::declval<Record&>().*member)>;
    const auto set = [member, lock](Record& record, py::handle given) {
      Field value = FieldFromPython<Field>(given);
      UnderRecordLock(lock, [&] { record.*member = std::move(value); });
    };
    if constexpr (kIsOptional<Field>) {
      if (field.presence == FieldPresence::kByReader) {
        const std::string name = field.name;
        cls.def_property(
            field.name,
            [member, name, lock](const Record& record) {
              Field value = UnderRecordLock(lock, [&] { return record.*member; });
              if (!value) {
                throw py::attribute_error("'" + std::string(py::str(py::type::of<Record>().attr("__name__"))) +
                                          "' object has no attribute '" + name + "'");
              }
              return FieldToPython(*value);
            },
            set);
        return;
      }
    }
    cls.def_property(
        field.name,
        [member, lock](const Record& record) {
          return FieldToPython(UnderRecordLock(lock, [&] { return Field(record.*member); }));
        },
        set);
  });
  // Hosts copy their records with the copy module; a copy is a plain C++ copy.
  cls.def("__copy__", [](const Record& record) { return Record(record); });
  cls.def("__deepcopy__", [](const Record& record, py::handle) { return Record(record); }, py::arg("memo"));
  cls.def("__repr__", [](py::handle self) {
    std::string text = std::string(py::str(py::type::handle_of(self).attr("__name__"))) + "(";
    const char* separator = "";
    Record::VisitMembers([&](const RecordField& field, auto) {
      if (!HasAttr(self, field.name)) return;
      text += separator + std::string(field.name) + "=" + std::string(py::repr(self.attr(field.name)));
      separator = ", ";
    });
    return text + ")";
  });
  return cls;
}

}  // namespace flash::binding
