/*
 * Exposes a protocol module's TraceSwitches to Python. Reads of the live names go through the
 * module-level __getattr__, which computes each value from the switches at call time, so no copy
 * is ever stored on the module. SetTraceInfo reads args.trace and args.test_protocol under the
 * GIL, then sets the switches with it released. Once all functions are defined, GuardLiveNames
 * swaps the module's class, so any later assignment to a live name raises.
 */
#include "common/trace_binding.h"

#include <set>
#include <string>

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
#include "common/module_support.h"

namespace py = pybind11;

namespace flash::binding {

namespace {

// Every switch name plus the two extra live names; the set drops any duplicates.
std::set<std::string> LiveNames() {
  std::set<std::string> names(TraceSwitchNames().begin(), TraceSwitchNames().end());
  names.insert({"TestProtocol", "StartTimeRecord"});
  return names;
}

py::object LiveValue(const TraceSwitches& switches, const std::string& name) {
  const auto& names = TraceSwitchNames();
  // A switch reads as the bit at its index in Mask(). For example, index 3 with mask 0b1000 reads
  // 1, and with mask 0b0100 reads 0.
  for (int bit = 0; bit < kTraceSwitchCount; ++bit) {
    if (name == names[bit]) return py::int_((switches.Mask() >> bit) & 1);
  }
  if (name == "TestProtocol") {
    const auto selector = switches.TestProtocol();
    // The selector text when one is set, otherwise the integer 0.
    return selector ? py::object(py::str(*selector)) : py::object(py::int_(0));
  }
  if (name == "StartTimeRecord") {
    const auto stamp = switches.StartTimeRecord();
    // The stamp is divided by a million, so 2500000 reads as 2.5; with no stamp the value is None.
    return stamp ? py::object(py::float_(double(*stamp) / 1e6)) : py::object(py::none());
  }
  // Python calls a module's __getattr__ only after normal lookup fails, so raising AttributeError
  // keeps hasattr and getattr defaults working.
  throw py::attribute_error("module has no attribute '" + name + "'");
}

// A module whose class refuses assignments to the live names, so that a host cannot hide the
// real switches behind a stale copy.
void GuardLiveNames(py::module_& module) {
  py::dict scope;
  scope["ModuleType"] = py::module_::import("types").attr("ModuleType");
  scope["LIVE"] = py::cast(LiveNames());
  // The class is built in a private dict, so ModuleType and LIVE resolve from that scope and not
  // from the module.
  py::exec(R"py(
class TraceSwitchModule(ModuleType):
    def __setattr__(self, name, value):
        if name in LIVE:
            raise AttributeError(f"{name} is set through SetTraceInfo(args)")
        ModuleType.__setattr__(self, name, value)
)py",
           scope);
  // Python allows a module's __class__ to be set to a ModuleType subclass; from then on, attribute
  // assignment goes through the __setattr__ above.
  module.attr("__class__") = scope["TraceSwitchModule"];
}

}  // namespace

void BindTraceSwitches(py::module_& module, TraceSwitches& switches) {
  module.attr("TraceFlag") = TraceSwitches::TraceFlag;
  // The switches are captured by reference and must outlive the module.
  module.def("__getattr__", [&switches](const std::string& name) { return LiveValue(switches, name); });

  module.def(
      "SetTraceInfo",
      [&switches](py::handle args) {
        const py::object trace = args.attr("trace");
        std::optional<std::string> mask;
        // Only a str trace is passed as a mask; any other type gives nullopt, with its str() text
        // still passed as shown.
        if (PyUnicode_Check(trace.ptr())) mask = trace.cast<std::string>();
        const std::string shown = py::str(trace);
        std::optional<std::string> test_protocol;
        if (const auto given = HostAttribute(args, "test_protocol")) test_protocol = std::string(py::str(*given));
        // Every Python value is read before this point, because the switches are set with the GIL
        // released.
        CoreCall core;
        switches.SetTraceInfo(mask ? std::optional<std::string_view>(*mask) : std::nullopt, shown,
                              std::move(test_protocol));
      },
      py::arg("args"), "Sets the trace switches and the fault-injection selector from args.trace and args.test_protocol");
  module.def(
      "TraceTime", [&switches](const std::string& ModName) { switches.TraceTime(ModName); }, py::arg("ModName"),
      ReleaseGil());
  module.def(
      "trans", [&switches](py::handle data) { return switches.trans(FromPyBytes(data, "trans")); }, py::arg("s"));
  module.def(
      "trace", [&switches](const std::string& ModName, const std::string& msg) { switches.trace(ModName, msg); },
      py::arg("ModName"), py::arg("msg"), ReleaseGil());

  GuardLiveNames(module);
  const std::set<std::string> live = LiveNames();
  ListLiveNames(module, {live.begin(), live.end()});
}

}  // namespace flash::binding
