// The agent command framing on Vossel's Python face: constants, trace switches, frames,
// payload cells, address rules and dumps. Values are only converted here.
#include "Vossel/framing.h"
#include "common/core_call.h"

#include <climits>
#include <string>

#include <pybind11/stl.h>

#include "agentcmd/address_rules.h"
#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_info.h"
#include "agentcmd/lpc_rsp.h"
#include "agentcmd/payload_cells.h"
#include "common/byte_conversion.h"
#include "common/py_serial_port.h"
#include "common/trace_binding.h"

namespace py = pybind11;

namespace flash::binding {

namespace {

using namespace flash::agentcmd;
using Release = ReleaseGil;

// The framing objects take their log module from any parent with a ModName (or a name).
std::string ParentModName(py::handle parent) {
  // A str parent is used as the name itself. Any other object must have a ModName attribute, which
  // str() turns into text. Without that attribute the lookup raises AttributeError.
  if (PyUnicode_Check(parent.ptr())) return parent.cast<std::string>();
  return py::str(parent.attr("ModName"));
}

// Python ints of any size: a value that the core's field cannot hold is refused here rather
// than cut down on the way in.
int64_t AsInt64(py::handle value, const char* what) {
  // bool passes PyLong_Check because it subclasses int, so True reads as 1; float and str raise
  // TypeError carrying the field name.
  if (!PyLong_Check(value.ptr())) throw py::type_error(std::string(what) + ": expected int");
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // overflow is set to +1 or -1 when the value does not fit in long long. For example, 2**63 is
  // refused while -2**63 is accepted.
  if (overflow != 0) throw std::overflow_error(std::string(what) + ": integer out of range");
  return number;
}

int AsInt(py::handle value, const char* what) {
  const int64_t number = AsInt64(value, what);
  // This narrows the 64-bit value for fields the core holds as int. For example, 2**31 =
  // 2147483648 exceeds INT_MAX and raises OverflowError, while -2**31 is accepted.
  if (number < INT_MIN || number > INT_MAX) throw std::overflow_error(std::string(what) + ": integer out of range");
  return static_cast<int>(number);
}

uint64_t AsUInt64(py::handle value, const char* what) {
  if (!PyLong_Check(value.ptr())) throw py::type_error(std::string(what) + ": expected int");
  // PyLong_AsUnsignedLongLong sets OverflowError both for negatives and for values above 2**64-1.
  // So -1 is refused and 2**64-1 is accepted.
  const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
  if (PyErr_Occurred()) {
    // The pending Python error is cleared so that only the C++ overflow_error, with the field's
    // name in its text, reaches the caller.
    PyErr_Clear();
    throw std::overflow_error(std::string(what) + ": integer out of range for an address or length");
  }
  return number;
}

py::object OptionalInt(const std::optional<int64_t>& value) {
  // An empty optional shows as None and a set one as a Python int.
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

std::optional<int64_t> FromOptionalInt(py::handle value, const char* what) {
  // Assigning None clears the optional field.
  if (value.is_none()) return std::nullopt;
  return AsInt64(value, what);
}

// A read-write property for an int field the core holds as `int`.
template <class Class>
void IntField(py::class_<Class>& cls, const char* name, int Class::*field) {
  // The setter converts before writing, so an out-of-range or non-int value raises and leaves the
  // field unchanged. The getter returns the stored int as it is.
  cls.def_property(
      name, [field](const Class& self) { return self.*field; },
      [field, name](Class& self, py::handle value) { self.*field = AsInt(value, name); });
}

template <class Class>
void OptionalIntField(py::class_<Class>& cls, const char* name, std::optional<int64_t> Class::*field) {
  // Same as IntField but for optional 64-bit fields: None on either side maps to an empty
  // optional.
  cls.def_property(
      name, [field](const Class& self) { return OptionalInt(self.*field); },
      [field, name](Class& self, py::handle value) { self.*field = FromOptionalInt(value, name); });
}

template <class Class>
void OptionalBytesField(py::class_<Class>& cls, const char* name, std::optional<Bytes> Class::*field) {
  // Bytes fields go through the optional bytes helpers, so None clears the field and a bytes value
  // replaces it.
  cls.def_property(
      name, [field](const Class& self) { return ToPyOptionalBytes(self.*field); },
      [field, name](Class& self, py::handle value) { self.*field = FromPyOptionalBytes(value, name); });
}

void AddConstants(py::module_& module) {
  // Each value is copied into a module attribute at import, so rebinding an attribute from Python
  // does not change the core constant.
  module.attr("ModName") = VosselModName;
  module.attr("RspFixLen") = RspFixLen;
  module.attr("RspCrcLen") = RspCrcLen;
  module.attr("FlhBlkRdRspFakeLen") = FlhBlkRdRspFakeLen;
  module.attr("MaxRspFlhBlkRdDataLen") = MaxRspFlhBlkRdDataLen;
  module.attr("MaxRspDataLen") = MaxRspDataLen;
  module.attr("NACK") = NACK;
  module.attr("CIDV") = CIDV;
  module.attr("NCIDV") = NCIDV;
  module.attr("LpcSysResetAckRspCellLen") = LpcSysResetAckRspCellLen;
  module.attr("LpcSysResetNackRspDataLen") = LpcSysResetNackRspDataLen;
  module.attr("LpcFlashErase") = LpcFlashErase;
  module.attr("LpcMemRead") = LpcMemRead;
  module.attr("LpcMemWrite") = LpcMemWrite;
  module.attr("LpcFlhBlkRead") = LpcFlhBlkRead;
  module.attr("LpcEFuseRead") = LpcEFuseRead;
  module.attr("LpcEFuseBurn") = LpcEFuseBurn;
  module.attr("LpcBurnOne") = LpcBurnOne;
  module.attr("LpcGetBurnStatus") = LpcGetBurnStatus;
  module.attr("LpcKeepAlive") = LpcKeepAlive;
  module.attr("LpcSysReset") = LpcSysReset;
  module.attr("TIMIDENTIFIER") = TIMIDENTIFIER;
  module.attr("OBMIDENTIFIER") = OBMIDENTIFIER;
  module.attr("DKBIDENTIFIER") = DKBIDENTIFIER;
  module.attr("LPCStatus") = LPCStatus;
  py::list holes;
  // Builds a new list of (Start, End) tuples, so changes to the Python list never reach
  // QmMemHoleList.
  for (const MemHole& hole : QmMemHoleList) holes.append(py::make_tuple(hole.Start, hole.End));
  module.attr("QmMemHoleList") = holes;
}

void BindCells(py::module_& module) {
  py::class_<LPCOptPara> opt(module, "LPCOptPara");
  // The storage id is narrowed with AsInt, so an id outside int raises before SetOptStorage runs.
  opt.def(py::init<>()).def("SetOptStorage", [](LPCOptPara& self, py::handle id) {
    self.SetOptStorage(AsInt(id, "OptStorageId"));
  });
  IntField(opt, "StorageId", &LPCOptPara::StorageId);

  py::class_<LPCMemEraseCell> erase(module, "LPCMemEraseCell");
  erase.def(py::init<>())
      .def("Reset", &LPCMemEraseCell::Reset, Release())
      .def("Assign", [](LPCMemEraseCell& self, py::handle addr, py::handle len) {
        // Both values go through AsInt64 with the Python argument names, so Assign(EraseAddr="x",
        // ...) fails with "EraseAddr: expected int" before the cell is touched.
        self.Assign(AsInt64(addr, "EraseAddr"), AsInt64(len, "EraseLen"));
      }, py::arg("EraseAddr"), py::arg("EraseLen"))
      .def("to_bytes", [](const LPCMemEraseCell& self) { return ToPyBytes(self.to_bytes()); });
  // Unlike Assign, these properties also accept None, which leaves the field empty.
  OptionalIntField(erase, "EraseLen", &LPCMemEraseCell::EraseLen);
  OptionalIntField(erase, "EraseAddr", &LPCMemEraseCell::EraseAddr);

  py::class_<LPCMemRdCell> read(module, "LPCMemRdCell");
  read.def(py::init<>())
      .def("Reset", &LPCMemRdCell::Reset, Release())
      .def("Assign", [](LPCMemRdCell& self, py::handle addr, py::handle len) {
        self.Assign(AsInt64(addr, "RdAddr"), AsInt64(len, "RdLen"));
      }, py::arg("RdAddr"), py::arg("RdLen"))
      .def("to_bytes", [](const LPCMemRdCell& self) { return ToPyBytes(self.to_bytes()); });
  OptionalIntField(read, "RdLen", &LPCMemRdCell::RdLen);
  OptionalIntField(read, "RdAddr", &LPCMemRdCell::RdAddr);

  py::class_<LPCMemWrCell> write(module, "LPCMemWrCell");
  write.def(py::init<>())
      .def("Reset", &LPCMemWrCell::Reset, Release())
      .def("Assign", [](LPCMemWrCell& self, py::handle addr, py::handle len) {
        self.Assign(AsInt64(addr, "WrAddr"), AsInt64(len, "WrLen"));
      }, py::arg("WrAddr"), py::arg("WrLen"))
      .def("AssignWrData", [](LPCMemWrCell& self, py::handle data) {
        // Data may be None, which passes an empty optional to AssignWrData.
        self.AssignWrData(FromPyOptionalBytes(data, "Data"));
      }, py::arg("Data"))
      .def("to_bytes", [](const LPCMemWrCell& self) { return ToPyBytes(self.to_bytes()); });
  OptionalIntField(write, "WrLen", &LPCMemWrCell::WrLen);
  OptionalIntField(write, "WrAddr", &LPCMemWrCell::WrAddr);
  OptionalBytesField(write, "Data", &LPCMemWrCell::Data);

  py::class_<LPCFlhBlkRdCell> block(module, "LPCFlhBlkRdCell");
  block.def(py::init<>())
      .def("Reset", &LPCFlhBlkRdCell::Reset, Release())
      .def("SetOptStorage", [](LPCFlhBlkRdCell& self, py::handle id) { self.SetOptStorage(AsInt(id, "OptStorageId")); })
      .def("Assign", [](LPCFlhBlkRdCell& self, py::handle addr) { self.Assign(AsInt64(addr, "RdAddr")); },
           py::arg("RdAddr"))
      .def("to_bytes", [](const LPCFlhBlkRdCell& self) { return ToPyBytes(self.to_bytes()); });
  // StorageIEI and StorageId are plain int fields with range-checked setters.
  IntField(block, "StorageIEI", &LPCFlhBlkRdCell::StorageIEI);
  IntField(block, "StorageId", &LPCFlhBlkRdCell::StorageId);
  OptionalIntField(block, "RdLen", &LPCFlhBlkRdCell::RdLen);
  OptionalIntField(block, "RdAddr", &LPCFlhBlkRdCell::RdAddr);

  py::class_<LPCBurnOneCell> burn(module, "LPCBurnOneCell");
  burn.def(py::init<>())
      .def("Reset", &LPCBurnOneCell::Reset, Release())
      .def("Assign", [](LPCBurnOneCell& self, py::handle id) { self.Assign(AsInt64(id, "ImageId")); },
           py::arg("ImageId"))
      .def("SetOptStorage", [](LPCBurnOneCell& self, py::handle id) { self.SetOptStorage(AsInt(id, "OptStorageId")); })
      .def("to_bytes", [](const LPCBurnOneCell& self) { return ToPyBytes(self.to_bytes()); })
      .def_property(
          "ImageId", [](const LPCBurnOneCell& self) { return self.ImageId; },
          [](LPCBurnOneCell& self, py::handle id) { self.ImageId = AsInt64(id, "ImageId"); });
  IntField(burn, "StorageIEI", &LPCBurnOneCell::StorageIEI);
  IntField(burn, "StorageIELen", &LPCBurnOneCell::StorageIELen);
  IntField(burn, "StorageId", &LPCBurnOneCell::StorageId);

  py::class_<LPCResetRspCell> reset(module, "LPCResetRspCell");
  reset.def(py::init<>())
      .def("Reset", &LPCResetRspCell::Reset, Release())
      .def("from_bytes", [](LPCResetRspCell& self, py::handle data) { self.from_bytes(FromPyBytes(data, "data")); },
           py::arg("data"))
      .def("to_bytes", [](const LPCResetRspCell& self) { return ToPyBytes(self.to_bytes()); })
      .def_readonly_static("ResetRspChars", &LPCResetRspCell::ResetRspChars)
      .def_readonly_static("ResetRspFix5A", &LPCResetRspCell::ResetRspFix5A)
      .def_property_readonly("ResetRspBytes", [](const LPCResetRspCell&) { return ToPyBytes(LPCResetRspCell::ResetRspBytes()); });
  OptionalBytesField(reset, "Data", &LPCResetRspCell::Data);
}

void BindFrames(py::module_& module) {
  py::class_<LPCInfo> info(module, "LPCInfo");
  // The log module name is fixed at construction from the parent, and ModName is read-only
  // afterwards.
  info.def(py::init([](py::handle parent) { return LPCInfo(ParentModName(parent)); }), py::arg("parent"))
      .def_readonly("ModName", &LPCInfo::ModName)
      .def_readwrite("DldStatus", &LPCInfo::DldStatus)
      .def("Reset", &LPCInfo::Reset, Release())
      .def("Dump", &LPCInfo::Dump, Release());
  // CurCmdSequence uses the int-checked setter, so a sequence outside int raises instead of
  // wrapping.
  IntField(info, "CurCmdSequence", &LPCInfo::CurCmdSequence);

  py::class_<LPCCmd> cmd(module, "LPCCmd");
  cmd.def(py::init([](py::handle parent) { return LPCCmd(ParentModName(parent)); }), py::arg("parent"))
      .def_readonly("ModName", &LPCCmd::ModName)
      .def_property(
          "Lenth", [](const LPCCmd& self) { return self.Lenth; },
          [](LPCCmd& self, py::handle value) { self.Lenth = AsUInt64(value, "Lenth"); })
      .def_readwrite("FCS", &LPCCmd::FCS)
      .def("Reset", &LPCCmd::Reset, Release())
      .def("UpdateSequece", &LPCCmd::UpdateSequece, py::arg("Info"), Release())
      .def("CmdBytes", [](LPCCmd& self) { return ToPyBytes(self.CmdBytes()); })
      .def("CalCrcWithOutCrc8",
           [](const LPCCmd& self, py::handle msg) { return self.CalCrcWithOutCrc8(FromPyBytes(msg, "msgbytes")); },
           py::arg("msgbytes"))
      .def("TestAbnormalCase",
           [](const LPCCmd& self, py::handle msg) {
             // Bytes in and bytes out: the input converts with the name msgbytes in any error, and
             // the result returns as Python bytes.
             return ToPyBytes(self.TestAbnormalCase(FromPyBytes(msg, "msgbytes")));
           },
           py::arg("msgbytes"))
      .def("TestAbnormalFCS", &LPCCmd::TestAbnormalFCS, py::arg("FCS"), Release())
      .def("CmdBytesFix", [](const LPCCmd& self) { return ToPyBytes(self.CmdBytesFix()); })
      .def("Send", [](LPCCmd& self, py::handle ser) {
        // port holds the converted serial port for the whole call. The conversion is done before
        // the CoreCall scope opens.
        auto port = to_serial_port(ser);
        CoreCall core;
        self.Send(*port);
      }, py::arg("ser"))
      .def("SendCmdDelay", [](LPCCmd& self, py::handle ser) {
        auto port = to_serial_port(ser);
        // Same order as Send: the port is converted first, then the CoreCall scope opens around
        // the core send.
        CoreCall core;
        self.SendCmdDelay(*port);
      }, py::arg("ser"))
      .def("Dump", &LPCCmd::Dump, Release())
      .def("DumpFix", &LPCCmd::DumpFix, Release());
  // These command header fields are range-checked to int on assignment.
  IntField(cmd, "Command", &LPCCmd::Command);
  IntField(cmd, "Sequence", &LPCCmd::Sequence);
  IntField(cmd, "CID", &LPCCmd::CID);
  IntField(cmd, "NCID", &LPCCmd::NCID);
  IntField(cmd, "ErrCount", &LPCCmd::ErrCount);
  // Data is optional, so None clears the payload.
  OptionalBytesField(cmd, "Data", &LPCCmd::Data);

  py::class_<LPCRsp> rsp(module, "LPCRsp");
  rsp.def(py::init([](py::handle parent) { return LPCRsp(ParentModName(parent)); }), py::arg("parent"))
      .def_readonly("ModName", &LPCRsp::ModName)
      .def_readwrite("Command", &LPCRsp::Command)
      .def_readwrite("Sequence", &LPCRsp::Sequence)
      .def_readwrite("CID", &LPCRsp::CID)
      .def_readwrite("NCID", &LPCRsp::NCID)
      .def_readwrite("Status", &LPCRsp::Status)
      .def_readwrite("Lenth", &LPCRsp::Lenth)
      .def_readwrite("FCS", &LPCRsp::FCS)
      .def_readwrite("NackErrorCode", &LPCRsp::NackErrorCode)
      .def_readwrite("readfixlen", &LPCRsp::readfixlen)
      .def("Reset", &LPCRsp::Reset, Release())
      .def("UnpackFix", [](LPCRsp& self, py::handle msg) { self.UnpackFix(FromPyBytes(msg, "MsgFix")); },
           py::arg("MsgFix"))
      .def("UnpackData", [](LPCRsp& self, py::handle msg) { self.UnpackData(FromPyBytes(msg, "MsgData")); },
           py::arg("MsgData"))
      .def("UnpackFCS", [](LPCRsp& self, py::handle msg) { self.UnpackFCS(FromPyBytes(msg, "FCSData")); },
           py::arg("FCSData"))
      .def("FixSysResetRspLen", [](LPCRsp& self, size_t Lenth, py::handle ser, const LPCCmd& Cmd) {
        // Lenth arrives through pybind's size_t caster, and the port is converted before the
        // CoreCall scope opens. The result is returned to Python as it comes back from the core.
        auto port = to_serial_port(ser);
        CoreCall core;
        return self.FixSysResetRspLen(Lenth, *port, Cmd);
      }, py::arg("Lenth"), py::arg("ser"), py::arg("Cmd"))
      .def("RecvRsp", [](LPCRsp& self, py::handle ser, const LPCCmd& Cmd) {
        auto port = to_serial_port(ser);
        CoreCall core;
        // The command is passed by reference, and the core's result is returned to Python.
        return self.RecvRsp(*port, Cmd);
      }, py::arg("ser"), py::arg("Cmd"))
      .def("RspBytes", [](const LPCRsp& self) { return ToPyBytes(self.RspBytes()); })
      .def("IsLikelyResetRsp", &LPCRsp::IsLikelyResetRsp, Release())
      .def("CheckCrc", &LPCRsp::CheckCrc, py::arg("Cmd"), Release())
      .def("CheckRsp", &LPCRsp::CheckRsp, py::arg("Cmd"), Release())
      .def("Dump", &LPCRsp::Dump, Release());
  // The response payload is optional, and None clears it.
  OptionalBytesField(rsp, "Data", &LPCRsp::Data);

  // DumpAll takes the three frames by reference along with the module name, with the same Release
  // extra as the Dump methods.
  module.def("DumpAll", &DumpAll, py::arg("ModName"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"), Release());
  // The checksum is computed over the converted bytes, and the name crc8 appears in any conversion
  // error.
  module.def("crc8", [](py::handle data) { return crc8(FromPyBytes(data, "crc8")); }, py::arg("data"));
  // The length must be a non-negative int that fits in 64 bits.
  module.def("CalLenWithCrc8", [](py::handle len) { return CalLenWithCrc8(AsUInt64(len, "Len")); }, py::arg("Len"));
}

void BindAddressRules(py::module_& module) {
  module.def("RwMemAddrCheck", [](py::handle addr, py::handle len) {
    // Address and length are unsigned 64-bit, so negative inputs raise OverflowError before the
    // rule is checked.
    return RwMemAddrCheck(AsUInt64(addr, "Addr"), AsUInt64(len, "Len"));
  }, py::arg("Addr"), py::arg("Len"));
  module.def("RwMemAddrTestMagicCheck", [](py::handle addr, py::handle len) {
    // Len may be None, which is passed to the check as 0.
    return RwMemAddrTestMagicCheck(AsUInt64(addr, "Addr"), len.is_none() ? 0 : AsUInt64(len, "Len"));
  }, py::arg("Addr"), py::arg("Len"));
  module.def("GetStorIdFromLNA", [](py::handle addr, py::handle len) {
    return GetStorIdFromLNA(AsUInt64(addr, "Addr"), AsUInt64(len, "Len"));
  }, py::arg("Addr"), py::arg("Len"));
  module.def("GetOffstFromLNA", [](py::handle id, py::handle addr) {
    // The storage id is narrowed to int, and the address is unsigned 64-bit.
    return GetOffstFromLNA(AsInt(id, "StorageId"), AsUInt64(addr, "MemAddr"));
  }, py::arg("StorageId"), py::arg("MemAddr"));
  module.def("GetStorStrById", [](py::handle id) {
    // An id no int can hold is no storage id either.
    const int64_t value = AsInt64(id, "StorTpId");
    // The range check runs before the call, so an id such as 2**40 returns an empty string without
    // calling GetStorStrById.
    return value < INT_MIN || value > INT_MAX ? std::string() : GetStorStrById(static_cast<int>(value));
  }, py::arg("StorTpId"));
  // Bound directly, so pybind's own str caster converts the argument.
  module.def("GetStorIdByStr", &GetStorIdByStr, py::arg("StorTpStr"));
}

void BindDumps(py::module_& module) {
  module.def("TestLog", [](const std::string& ModName, py::handle lineno) {
    // Any object is accepted as lineno and turned into text by str(), so 42 logs as "42". This
    // happens before the CoreCall scope opens.
    const std::string text = py::str(lineno);
    CoreCall core;
    TestLog(ModName, text);
  }, py::arg("ModName"), py::arg("lineno"));
  module.def("ConvertWord", [](py::handle data) { return ConvertWord(FromPyBytes(data, "Data")); }, py::arg("Data"));
  module.def("ConvertLine", [](py::handle data) { return ConvertLine(FromPyBytes(data, "Data")); }, py::arg("Data"));
  module.def("DumpData", [](const std::string& ModName, py::handle addr, py::handle data) {
    // Both conversions finish before the CoreCall scope opens, so a bad Addr or Data raises
    // without logging anything.
    const uint64_t Addr = AsUInt64(addr, "Addr");
    const Bytes Data = FromPyBytes(data, "Data");
    CoreCall core;
    DumpData(ModName, Addr, Data);
  }, py::arg("ModName"), py::arg("Addr"), py::arg("Data"));
}

}  // namespace

void BindFraming(py::module_& module) {
  // Constants are set first and the trace switches last, with Trace() supplying the switch set
  // they bind to.
  AddConstants(module);
  BindCells(module);
  BindFrames(module);
  BindAddressRules(module);
  BindDumps(module);
  BindTraceSwitches(module, Trace());
}

}  // namespace flash::binding
