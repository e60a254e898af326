/*
 * Wraps the core agent command manager as the Python class LPCManage, built from the host's line
 * object. Each bound method turns Python inputs into core values first, such as the parameter
 * record into Args, the option record into LPCOptPara or the port via OnPort, and then calls the
 * matching LPCManage method. The manager keeps the max_preamble_cnt count and the sync state
 * across calls, so one object serves a line's whole sequence of operations.
 */
#include "manager.h"

#include <memory>
#include <string>

#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_info.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/lpc_rsp.h"
#include "agentcmd/payload_cells.h"
#include "common/args.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
#include "common/py_line_parent.h"
#include "common/py_serial_port.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

// The manager with the line adapter it refers to.
class PyLPCManage {
 public:
  // parent_ is declared before manager_, so the adapter exists before manager_ is constructed with
  // a reference to it; swapping the two members would hand the manager a reference to an adapter
  // not yet built. Holding the adapter in a unique_ptr keeps its address fixed even if this object
  // is moved.
  explicit PyLPCManage(py::object line)
      : parent_(std::make_unique<PyLineParent>(std::move(line))), manager_(*parent_) {}
  agentcmd::LPCManage& manager() { return manager_; }
  const py::object& line() const { return parent_->object(); }
  PyLineParent& LineAdapter() { return *parent_; }

 private:
  std::unique_ptr<PyLineParent> parent_;
  agentcmd::LPCManage manager_;
};

// Args starts from its defaults and ReadArgs overwrites only the fields the host has, so an
// attribute missing on the record keeps the Args default.
Args ToArgs(py::handle host) {
  Args args;
  ReadArgs(host, args);
  return args;
}

// Binds an operation that takes the record: converted under the GIL, run without it.
template <class Result>
auto Operation(Result (agentcmd::LPCManage::*method)(const Args&)) {
  // The record is converted before the CoreCall scope opens, so a TypeError or OverflowError from
  // a bad field is raised before any core work starts.
  return [method](PyLPCManage& self, py::handle host) {
    const Args args = ToArgs(host);
    CoreCall core;
    return (self.manager().*method)(args);
  };
}

}  // namespace

void RegisterLPCManage(py::module_& module) {
  py::class_<PyLPCManage>(module, "LPCManage", LineParentGc<PyLPCManage>())
      .def(py::init<py::object>(), py::arg("parent"))
      .def_property_readonly("tLineParent", &PyLPCManage::line)
      .def_property_readonly("ModName", [](PyLPCManage& self) { return self.manager().ModName; })
      .def_property_readonly("SyncStat", WithoutGil([](PyLPCManage& self) { return self.manager().GetSyncStat(); }))
      .def_property(
          "max_preamble_cnt", [](PyLPCManage& self) { return self.manager().max_preamble_cnt.load(); },
          [](PyLPCManage& self, int64_t count) { self.manager().max_preamble_cnt = count; })
      // A record without max_preamble_cnt leaves the manager's count as it is.
      .def("SetLPCPara",
           [](PyLPCManage& self, py::handle host) {
             // Checked on the host object itself, so an object whose attribute lookup fails for
             // max_preamble_cnt makes this call do nothing at all.
             if (!HasAttr(host, "max_preamble_cnt")) return;
             const Args args = ToArgs(host);
             CoreCall core;
             self.manager().SetLPCPara(args);
           })
      .def("ResetSyncStat", [](PyLPCManage& self) { self.manager().ResetSyncStat(); }, ReleaseGil())
      .def("SetSyncStat", [](PyLPCManage& self, int stat) { self.manager().SetSyncStat(stat); }, ReleaseGil())
      .def("GetSyncStat", [](PyLPCManage& self) { return self.manager().GetSyncStat(); }, ReleaseGil())
      .def("GetDetectMode", [](PyLPCManage& self) { return self.manager().GetDetectMode(); }, ReleaseGil())
      .def("LPCSyncProcess",
           [](PyLPCManage& self, py::handle host) {
             Args args = ToArgs(host);
             // A record lacking the attribute would otherwise leave the Args default in place; the
             // manager's stored count is used instead. For example, after setting max_preamble_cnt
             // to 50 on the manager, a record without the field runs the sync with 50.
             if (!HasAttr(host, "max_preamble_cnt")) args.max_preamble_cnt = self.manager().max_preamble_cnt;
             CoreCall core;
             return self.manager().LPCSyncProcess(args);
           })
      .def(
          "MsgProcess",
          [](PyLPCManage& self, py::handle Ser, agentcmd::LPCCmd& Cmd, agentcmd::LPCRsp& Rsp, agentcmd::LPCInfo& Info) {
            // The lambda captures Cmd, Rsp and Info by reference, so the core writes its results
            // straight into the Python-held objects the caller passed in.
            return OnPort(Ser, [&](SerialPort& port) { return self.manager().MsgProcess(port, Cmd, Rsp, Info); });
          },
          py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def(
          "LPCSyncProcessHandler",
          [](PyLPCManage& self, py::handle ser) {
            return OnPort(ser, [&](SerialPort& port) { return self.manager().LPCSyncProcessHandler(port); });
          },
          py::arg("ser"))
      .def("LPCFlashErase", Operation(&agentcmd::LPCManage::LPCFlashErase))
      .def(
          "LPCFlashEraseStep",
          [](PyLPCManage& self, py::handle host, const agentcmd::LPCMemEraseCell& StepEraseCell) {
            const Args args = ToArgs(host);
            CoreCall core;
            return self.manager().LPCFlashEraseStep(args, StepEraseCell);
          },
          py::arg("args"), py::arg("StepEraseCell"))
      .def("LPCMemRd", Operation(&agentcmd::LPCManage::LPCMemRd))
      .def("LPCMemRdFlashTest", Operation(&agentcmd::LPCManage::LPCMemRdFlashTest))
      .def("LPCFlhBlk64KRd", Operation(&agentcmd::LPCManage::LPCFlhBlk64KRd))
      .def("LPCMemWr", Operation(&agentcmd::LPCManage::LPCMemWr))
      .def("LPCEFuseRead", Operation(&agentcmd::LPCManage::LPCEFuseRead))
      .def("LPCEFuseBurn", Operation(&agentcmd::LPCManage::LPCEFuseBurn))
      .def("LPCEFuseDumpFile", Operation(&agentcmd::LPCManage::LPCEFuseDumpFile))
      .def("LPCBurnOneTrig", Operation(&agentcmd::LPCManage::LPCBurnOneTrig))
      .def("LPCBurnOneExtTrig",
           [](PyLPCManage& self, py::handle host, py::handle option) {
             const Args args = ToArgs(host);
             // An option record without StorageId counts as one without a storage.
             agentcmd::LPCOptPara opt;
             // A missing StorageId reads as 0; the value is converted by pybind's own int caster,
             // not the range-checked helpers in the framing binding.
             opt.StorageId = GetAttrOr(option, "StorageId", py::int_(0)).cast<int>();
             CoreCall core;
             return self.manager().LPCBurnOneExtTrig(args, opt);
           })
      .def("LPCGetBurnStat", Operation(&agentcmd::LPCManage::LPCGetBurnStat))
      .def("LPCSysReset", Operation(&agentcmd::LPCManage::LPCSysReset));
}

}  // namespace flash::binding
