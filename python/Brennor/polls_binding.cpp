#include "Brennor/polls_binding.h"

#include <pybind11/stl.h>

#include "common/bytes.h"
#include "common/core_call.h"
#include "frontend/startup.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

namespace fe = flash::frontend;
using Registry = fe::ProductLine;

template <class T>
T ToHost(T value) {
  return value;
}
py::object ToHost(const std::optional<Bytes>& bytes) {
  if (!bytes) return py::none();
  return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// One query, as the registry's method and as the module function that asks the process's
// registry. The query runs with the GIL released: a poll never waits on a line thread that
// needs the GIL, nor holds one up.
template <class Result, class... Params, class... Names>
void DefPoll(py::module_& module, py::object& registry, const char* function, const char* method,
             Result (Registry::*query)(Params...), Names... names) {
  auto run = [query](Registry& self, Params... params) {
    Result result = [&] {
      CoreCall core;
      return (self.*query)(params...);
    }();
    return ToHost(result);
  };
  registry.attr(method) = py::cpp_function(run, py::name(method), py::is_method(registry), names...);
  module.def(function, [run](Params... params) { return run(fe::Brennor().tProductLine, params...); }, names...);
}

}  // namespace

void BindPolls(py::module_& module) {
  // The registry's class is bound with the front end's globals; the queries join it.
  py::object registry = module.attr("ProductLine");
  DefPoll(module, registry, "GetLineDldStat", "GetLineDldStat", &Registry::GetLineDldStat, py::arg("lineid"),
          py::arg("idx"));
  DefPoll(module, registry, "GetLineDldErrV", "GetLineDldErrV", &Registry::GetLineDldErrV, py::arg("lineid"),
          py::arg("idx"));
  DefPoll(module, registry, "GetDLDProcSize", "GetLineDldProcSize", &Registry::GetLineDldProcSize, py::arg("lineid"));
  DefPoll(module, registry, "GetDLDTotalSize", "GetLineDldTotalSize", &Registry::GetLineDldTotalSize,
          py::arg("lineid"));
  DefPoll(module, registry, "GetBatchDLDTotalSize", "GetLineBatchDldTotalSize", &Registry::GetLineBatchDldTotalSize,
          py::arg("lineid"));
  DefPoll(module, registry, "GetLineDetStat", "GetLineDetStat", &Registry::GetLineDetStat, py::arg("lineid"));
  DefPoll(module, registry, "GetLineATResetRsp", "GetLineATResetRsp", &Registry::GetLineATResetRsp,
          py::arg("lineid"));
  // The registry made when the module loaded; the same object at every call.
  module.def("GetProductLine", [] { return py::cast(&fe::Brennor().tProductLine, py::return_value_policy::reference); });
}

}  // namespace flash::binding
