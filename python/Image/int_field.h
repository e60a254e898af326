#pragma once
// Unsigned fixed-width fields of the head records as Python properties: a value that does
// not fit the field's width (a negative one included) raises OverflowError and is not stored.
#include <pybind11/pybind11.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace flash::binding {

template <class T>
T FieldValue(pybind11::handle value, const char* name) {
  if (!pybind11::isinstance<pybind11::int_>(value))
    throw pybind11::type_error(std::string(name) + " takes an integer");
  const unsigned long long converted = PyLong_AsUnsignedLongLong(value.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throw std::overflow_error(std::string(name) + " does not fit an unsigned field");
  }
  if (converted > std::numeric_limits<T>::max())
    throw std::overflow_error(std::string(name) + " does not fit its " + std::to_string(8 * sizeof(T)) + "-bit field");
  return T(converted);
}

template <class Class, class T>
void DefUnsigned(pybind11::class_<Class>& cls, const char* name, T Class::*member) {
  cls.def_property(
      name, [member](const Class& self) { return self.*member; },
      [member, name](Class& self, pybind11::handle value) { self.*member = FieldValue<T>(value, name); });
}

}  // namespace flash::binding
