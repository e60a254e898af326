#pragma once
// What every module does when it loads: expose the shared Tarvel constants and map the core's
// exceptions to the Python ones a host expects.
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace flash::binding {

// Adds every Tarvel result code, download state, storage id, storage-type text, port-filter
// bit and limit as a module attribute.
void AddTarvelConstants(pybind11::module_& module);
// UserInterrupt becomes KeyboardInterrupt (or the exception of the signal handler that asked
// for it); SerialError becomes OSError; AttributeError becomes AttributeError. Also installs
// the process's interrupt poller (see core_call.h).
void RegisterExceptionTranslators();
// Gives a module whose `__getattr__` serves `live_names` a `__dir__` that lists them beside the
// names the module holds.
void ListLiveNames(pybind11::module_& module, std::vector<std::string> live_names);
// Every method and property accessor of the classes bound so far refuses None as `self` with
// TypeError. pybind11 refuses it only for a method that names its arguments; any other would
// run on no object. Each module calls it once its classes are bound.
void RefuseNoneAsSelf();

}  // namespace flash::binding
