// The line classes as a host reaches them through the registry: FlashLineOne (a FlashOperation)
// from GetLineById, and its LineControl as tLineControl. Every operation converts the host's
// values, then runs without the GIL; what it changes in the host's record is written back. None
// of them can be made from Python: a second line object for a number the registry holds would
// break the registry's one line per number.
#include <memory>
#include <string>
#include <type_traits>

#include <pybind11/stl.h>

#include "Brennor/bindings.h"
#include "Brennor/host_lock.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/py_serial_port.h"
#include "frontend/command_port.h"
#include "frontend/flash_line_one.h"
#include "frontend/line_control.h"

namespace py = pybind11;
using flash::frontend::ClaimOpenPort;
using flash::frontend::EndPortClaim;
using flash::frontend::FlashLineOne;
using flash::frontend::FlashOperation;
using flash::frontend::LineControl;

namespace flash::binding {
namespace {

Args FromHost(py::handle host) {
  Args args;
  ReadArgs(host, args);
  return args;
}

template <class Cls>
void RefuseConstruction(Cls& cls, const char* name, const char* where) {
  const std::string message = std::string(name) + " objects cannot be made from Python; " + where;
  cls.def(py::init([message](const py::args&, const py::kwargs&) -> typename Cls::holder_type {
    throw py::type_error(message);
  }));
}

// Runs `op` without the GIL on the host's record, as the line's code takes it: on a copy, whose
// changed fields are then written back into the host's record, also when `op` raises (its
// exception goes on, whatever the write-back meets). A record's port that is open when `op` starts
// lends its lock as the claim for all of `op`; like a command of do_main, `op` ends the claim it
// took on the line's device: neither the port it leaves in the record nor the one it started with
// (which the host may still hold) keeps it.
template <class Op>
auto OnHostRecord(py::handle host, Op&& op) {
  Args args = FromHost(host);
  const Args given = args;
  using Result = decltype(op(args));
  std::conditional_t<std::is_void_v<Result>, bool, Result> result{};
  const auto end_claim = [&] {
    EndPortClaim(given);
    EndPortClaim(args);
  };
  try {
    CoreCall core;
    ClaimOpenPort(args);
    if constexpr (std::is_void_v<Result>) {
      op(args);
    } else {
      result = op(args);
    }
  } catch (...) {
    end_claim();
    try {
      WriteChangedArgs(host, given, args);
    } catch (const std::exception&) {
    }
    throw;
  }
  end_claim();
  WriteChangedArgs(host, given, args);
  if constexpr (!std::is_void_v<Result>) return result;
}

// An operation on the host's record: `(self, args)`.
template <class Cls, class Class, class Result, class Record>
void DefRecordOp(Cls& cls, const char* name, Result (Class::*op)(Record&)) {
  cls.def(
      name,
      [op](Class& self, py::handle host) {
        return OnHostRecord(host, [&](Args& args) { return (self.*op)(args); });
      },
      py::arg("args"));
}

// An operation on the host's record and a port: `(self, args, ser, extra...)`. The port is the
// host's own object, never a copy, so what the operation sets on it reaches the host.
template <class Cls, class Class, class Result, class Record, class... Extra>
void DefPortOp(Cls& cls, const char* name, Result (Class::*op)(Record&, SerialPort&, Extra...)) {
  cls.def(name, [op](Class& self, py::handle host, py::handle ser, Extra... extra) {
    const std::shared_ptr<SerialPort> port = to_serial_port(ser);
    return OnHostRecord(host, [&](Args& args) { return (self.*op)(args, *port, extra...); });
  });
}

// LogSerOpen and LogSerClose of a class.
template <class Cls, class Class>
void DefTraceOps(Cls& cls, void (Class::*open)(const Args&, const std::string&),
                 void (Class::*close)(const Args&, const std::string&)) {
  for (const auto& [name, op] : {std::pair{"LogSerOpen", open}, std::pair{"LogSerClose", close}}) {
    cls.def(
        name,
        [op](Class& self, py::handle host, const std::string& msgstr) {
          const Args args = FromHost(host);
          CoreCall core;
          (self.*op)(args, msgstr);
        },
        py::arg("args"), py::arg("msgstr"));
  }
}

void BindLineControl(py::module_& module) {
  py::class_<LineControl, std::shared_ptr<LineControl>> cls(module, "LineControl");
  RefuseConstruction(cls, "LineControl", "each line owns one, as tLineControl");
  DefTraceOps(cls, &LineControl::LogSerOpen, &LineControl::LogSerClose);
  DefPortOp(cls, "UpdateRomVComFlag", &LineControl::UpdateRomVComFlag);
  DefPortOp(cls, "DtrConditionAssign", &LineControl::DtrConditionAssign);
  DefPortOp(cls, "RtsConditionAssign", &LineControl::RtsConditionAssign);
  DefPortOp(cls, "SetDTRSignal", &LineControl::SetDTRSignal);
  DefPortOp(cls, "SetRTSSignal", &LineControl::SetRTSSignal);
  DefPortOp(cls, "SetRstPinLow", &LineControl::SetRstPinLow);
  DefPortOp(cls, "SetRstPinHigh", &LineControl::SetRstPinHigh);
  DefPortOp(cls, "SetBootPinLow", &LineControl::SetBootPinLow);
  DefPortOp(cls, "SetBootPinHigh", &LineControl::SetBootPinHigh);
  DefPortOp(cls, "ResetBoardExcuteNormalMod", &LineControl::ResetBoardExcuteNormalMod);
  DefPortOp(cls, "ResetBoardExcuteDetectMod", &LineControl::ResetBoardExcuteDetectMod);
  DefPortOp(cls, "ResetBoardForce", &LineControl::ResetBoardForce);
  DefPortOp(cls, "ResetBoard", &LineControl::ResetBoard);
  DefPortOp(cls, "ResetBoardExtern", &LineControl::ResetBoardExtern);
  DefRecordOp(cls, "OpenSer", &LineControl::OpenSer);
  DefRecordOp(cls, "CloseSer", &LineControl::CloseSer);
  DefRecordOp(cls, "ConfigAgentBaud", &LineControl::ConfigAgentBaud);
  DefRecordOp(cls, "ReCfgPortByCli", &LineControl::ReCfgPortByCli);
  cls.def("GetBoardStatus", &LineControl::GetBoardStatus, ReleaseGil())
      .def("SetBoardStatus", &LineControl::SetBoardStatus, py::arg("stat"), ReleaseGil());
}

void BindFlashOperation(py::module_& module) {
  py::class_<FlashOperation, std::shared_ptr<FlashOperation>> cls(module, "FlashOperation");
  RefuseConstruction(cls, "FlashOperation", "a line comes from Brennor.GetProductLine().GetLineById(id)");
  cls.def_property_readonly("ModName", &FlashOperation::ModName)
      .def_property_readonly(
          "tLineControl", [](FlashOperation& self) { return &self.tLineControl; },
          py::return_value_policy::reference_internal)
      .def("CallChildOpSnap", &FlashOperation::CallChildOpSnap, py::arg("op"), ReleaseGil())
      .def("ResetDldStat", &FlashOperation::ResetDldStat, ReleaseGil())
      .def("SetAgDownloadStatus", &FlashOperation::SetAgDownloadStatus, py::arg("stat"), ReleaseGil())
      .def("GetAgDownloadStatus", &FlashOperation::GetAgDownloadStatus, ReleaseGil())
      .def("UpdateStatAfterReset", &FlashOperation::UpdateStatAfterReset, ReleaseGil());
  DefLockOps(cls, "CallChildImageLock", &FlashOperation::CallChildImageLock, "CallChildImageUnLock",
             &FlashOperation::CallChildImageUnLock);
  DefTraceOps(cls, &FlashOperation::LogSerOpen, &FlashOperation::LogSerClose);
  DefPortOp(cls, "UpdateRomVComFlag", &FlashOperation::UpdateRomVComFlag);
  cls.def("FlashOpResetBoard", [](FlashOperation& self, py::handle host, py::handle ser, int way) {
    const std::shared_ptr<SerialPort> port = to_serial_port(ser);
    return OnHostRecord(host, [&](Args& args) { return self.FlashOpResetBoard(args, port, way); });
  });
  cls.def("GetCliFlag", [](FlashOperation&, py::handle host) { return FlashOperation::GetCliFlag(FromHost(host)); })
      .def("GetCliSkipConnect",
           [](FlashOperation&, py::handle host) { return FlashOperation::GetCliSkipConnect(FromHost(host)); });
  DefRecordOp(cls, "GetLPCTryRecover", &FlashOperation::GetLPCTryRecover);
  DefRecordOp(cls, "IsLegalAPImage", &FlashOperation::IsLegalAPImage);
  DefRecordOp(cls, "IsLegalCPImage", &FlashOperation::IsLegalCPImage);
  DefRecordOp(cls, "DetectTrySync", &FlashOperation::DetectTrySync);
  DefRecordOp(cls, "DownloadAgent", &FlashOperation::DownloadAgent);
  DefRecordOp(cls, "LPCSyncDetect", &FlashOperation::LPCSyncDetect);
  DefRecordOp(cls, "DownloadBurnOne", &FlashOperation::DownloadBurnOne);
  DefRecordOp(cls, "DownloadBurnSubOST", &FlashOperation::DownloadBurnSubOST);
  DefRecordOp(cls, "DldBurnCpFlhSpecIMGS", &FlashOperation::DldBurnCpFlhSpecIMGS);
  DefRecordOp(cls, "DldBurnApFlhSpecIMGS", &FlashOperation::DldBurnApFlhSpecIMGS);
  DefRecordOp(cls, "DldBurnFlashSpecIMGS", &FlashOperation::DldBurnFlashSpecIMGS);
  DefRecordOp(cls, "DownloadBurn", &FlashOperation::DownloadBurn);
  DefRecordOp(cls, "BootATResetCfgBaudOpen", &FlashOperation::BootATResetCfgBaudOpen);
  DefRecordOp(cls, "BootATResetResponseCheck", &FlashOperation::BootATResetResponseCheck);
  DefRecordOp(cls, "BootATResetCfgBaudClose", &FlashOperation::BootATResetCfgBaudClose);
  DefRecordOp(cls, "BootDetATResetSel", &FlashOperation::BootDetATResetSel);
  DefRecordOp(cls, "BootSyncDetSelProc", &FlashOperation::BootSyncDetSelProc);
  DefRecordOp(cls, "EfuseRead", &FlashOperation::EfuseRead);
  DefRecordOp(cls, "EfuseBurn", &FlashOperation::EfuseBurn);
  DefRecordOp(cls, "EfuseDump", &FlashOperation::EfuseDump);
  DefRecordOp(cls, "MemRead", &FlashOperation::MemRead);
  DefRecordOp(cls, "MemWrite", &FlashOperation::MemWrite);
  DefRecordOp(cls, "FlashErase", &FlashOperation::FlashErase);
  DefRecordOp(cls, "SysReset", &FlashOperation::SysReset);
  DefRecordOp(cls, "TryConnect", &FlashOperation::TryConnect);
  DefRecordOp(cls, "Burn", &FlashOperation::Burn);
  DefRecordOp(cls, "BurnOne", &FlashOperation::BurnOne);
  DefRecordOp(cls, "BurnAg", &FlashOperation::BurnAg);
  DefRecordOp(cls, "IdleSyncDetect", &FlashOperation::IdleSyncDetect);
  cls.def("BootSyncDetLoop", [](FlashOperation& self, py::handle host, int64_t LoopCnt) {
    return OnHostRecord(host, [&](Args& args) { return self.BootSyncDetLoop(args, LoopCnt); });
  });
  cls.def("TryAgDldOrSync", [](FlashOperation& self, py::handle host, int dld_sync_mux_sel) {
    return OnHostRecord(host, [&](Args& args) { return self.TryAgDldOrSync(args, dld_sync_mux_sel); });
  });
}

}  // namespace

void BindLineClasses(py::module_& module) {
  BindLineControl(module);
  BindFlashOperation(module);
  py::class_<FlashLineOne, FlashOperation, std::shared_ptr<FlashLineOne>> cls(module, "FlashLineOne");
  RefuseConstruction(cls, "FlashLineOne", "a line comes from Brennor.GetProductLine().GetLineById(id)");
  // The busy state belongs to the registry's line-list lock.
  cls.def_readonly("LineId", &FlashLineOne::LineId)
      .def("GetStat", [](FlashLineOne& self) { return UnderPLLock([&] { return self.GetStat(); }); })
      .def("IsBusy", [](FlashLineOne& self) { return UnderPLLock([&] { return self.IsBusy(); }); })
      .def("SetStatStart", [](FlashLineOne& self) { UnderPLLock([&] { self.SetStatStart(); }); })
      .def("SetStatEnd", [](FlashLineOne& self) { UnderPLLock([&] { self.SetStatEnd(); }); })
      .def("GetDetectPara", &FlashLineOne::GetDetectPara, ReleaseGil())
      .def("UpdateDldSnap", &FlashLineOne::UpdateDldSnap, py::arg("cmd"), ReleaseGil())
      .def(
          "LineOpSnap", [](FlashLineOne& self, const std::string& op) { self.UpdateDldSnap(op); }, py::arg("op"),
          ReleaseGil());
  DefLockOps(cls, "ImageLock", &FlashLineOne::ImageLock, "ImageUnLock", &FlashLineOne::ImageUnLock);
}

}  // namespace flash::binding
