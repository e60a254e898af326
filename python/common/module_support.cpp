/*
 * Sets up what each module needs when it loads. Tarvel constants become module attributes, and
 * core exceptions are translated only after a pending signal-handler exception has been given
 * precedence. RefuseNoneAsSelf edits pybind11's function records in place, so it covers only the
 * classes registered before it runs.
 */
#include "common/module_support.h"

#include <Python.h>

#include <cstring>
#include <set>

#include "common/attribute_error.h"
#include "common/core_call.h"
#include "common/interrupt.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace py = pybind11;

namespace flash::binding {

void AddTarvelConstants(py::module_& module) {
  for (const auto& [name, value] : tarvel::ResultCodes()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::DownloadStates()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::StorageIds()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::StorageTypeTexts()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::PortFilterBits()) module.attr(name) = value;
  for (const auto& [name, value] : tarvel::Limits()) module.attr(name) = value;
}

void RegisterExceptionTranslators() {
  // Each module joins the process-wide interrupt state here, before its translator can be reached.
  InstallInterruptPoller();
  py::register_exception_translator([](std::exception_ptr pending) {
    // A signal handler's own exception stands for the interrupt it caused.
    if (RestoreSignalHandlerError()) return;
    try {
      // Exceptions that none of these handlers catch escape the lambda and go on to pybind11's
      // other translators.
      if (pending) std::rethrow_exception(pending);
    } catch (const UserInterrupt& error) {
      PyErr_SetString(PyExc_KeyboardInterrupt, error.what());
    } catch (const SerialError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    } catch (const AttributeError& error) {
      PyErr_SetString(PyExc_AttributeError, error.what());
    }
  });
}

namespace {

// The function record behind a bound function, as pybind11 keeps it; nullptr for any other
// callable.
py::detail::function_record* RecordOf(py::handle callable) {
  const py::handle function = py::detail::get_function(callable);
  // A bound function is a builtin whose self is the capsule holding its record chain. A Python
  // function, or None from an unset property accessor, yields nullptr and is skipped.
  if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
  const py::handle self = PyCFunction_GET_SELF(function.ptr());
  if (!self || !py::isinstance<py::capsule>(self)) return nullptr;
  const auto capsule = py::reinterpret_borrow<py::capsule>(self);
  if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
  return capsule.get_pointer<py::detail::function_record>();
}

void RefuseNoneAsSelfOf(py::handle callable) {
  for (auto* record = RecordOf(callable); record != nullptr; record = record->next) {
    // A method with no named arguments has no self entry for the dispatcher to check, so one is
    // added with none=false. Constructors are skipped, and overloads are reached through next.
    if (record->is_method && !record->is_constructor && record->args.empty()) {
      // pybind11 frees the names of a record's arguments with the record.
      record->args.emplace_back(strdup("self"), nullptr, py::handle(), /*convert=*/true, /*none=*/false);
    }
  }
}

}  // namespace

void RefuseNoneAsSelf() {
  for (const auto& [type, infos] : py::detail::get_internals().registered_types_py) {
    const auto members = py::reinterpret_borrow<py::dict>(type->tp_dict);
    for (const auto& [name, member] : members) {
      if (PyObject_TypeCheck(member.ptr(), &PyProperty_Type)) {
        RefuseNoneAsSelfOf(member.attr("fget"));
        RefuseNoneAsSelfOf(member.attr("fset"));
      } else {
        RefuseNoneAsSelfOf(member);
      }
    }
  }
}

void ListLiveNames(py::module_& module, std::vector<std::string> live_names) {
  const std::string module_name = py::str(module.attr("__name__"));
  // The name set is rebuilt on every call from the re-imported module, so attributes added later
  // are listed. The set also sorts the names and drops duplicates.
  module.def("__dir__", [module_name, live_names] {
    std::set<std::string> names(live_names.begin(), live_names.end());
    const py::dict held = py::module_::import(module_name.c_str()).attr("__dict__");
    for (const auto& item : held) names.insert(py::str(item.first));
    py::list listed;
    for (const std::string& name : names) listed.append(name);
    return listed;
  });
}

}  // namespace flash::binding
