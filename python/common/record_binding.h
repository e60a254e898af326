#pragma once
// Binds a record generated from a field table (common/record_table.h) as a Python class: one
// attribute per field, in table order, read and written in place on the C++ object. A field
// that starts as none shows None; one that the reader adds has no attribute until it is set.
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/record_table.h"

namespace flash::binding {

template <class Record>
pybind11::class_<Record> BindRecord(pybind11::handle scope, const char* class_name) {
  namespace py = pybind11;
  py::class_<Record> cls(scope, class_name);
  cls.def(py::init<>());
  Record::VisitMembers([&](const RecordField& field, auto member) {
    using Field = std::remove_reference_t<decltype(std::declval<Record&>().*member)>;
    if constexpr (kIsOptional<Field>) {
      if (field.presence == FieldPresence::kByReader) {
        const std::string name = field.name;
        cls.def_property(
            field.name,
            [member, name](const Record& record) -> const typename Field::value_type& {
              if (!(record.*member)) {
                throw py::attribute_error("'" + std::string(py::str(py::type::of<Record>().attr("__name__"))) +
                                          "' object has no attribute '" + name + "'");
              }
              return *(record.*member);
            },
            [member](Record& record, Field value) { record.*member = std::move(value); });
        return;
      }
    }
    cls.def_readwrite(field.name, member);
  });
  // Hosts copy their records with the copy module; a copy is a plain C++ copy.
  cls.def("__copy__", [](const Record& record) { return Record(record); });
  cls.def("__deepcopy__", [](const Record& record, py::handle) { return Record(record); }, py::arg("memo"));
  cls.def("__repr__", [](py::handle self) {
    std::string text = std::string(py::str(py::type::handle_of(self).attr("__name__"))) + "(";
    const char* separator = "";
    Record::VisitMembers([&](const RecordField& field, auto) {
      if (!py::hasattr(self, field.name)) return;
      text += separator + std::string(field.name) + "=" + std::string(py::repr(self.attr(field.name)));
      separator = ", ";
    });
    return text + ")";
  });
  return cls;
}

}  // namespace flash::binding
