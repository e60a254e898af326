/*
 * Builds the framing half of the Download module: protocol constants, trace switches, checksum
 * helpers, and the ProtocolCmd, ProtocolRsp and ProtocolInfo classes. Each class is constructed
 * from a parent object, and only that parent's ModName string is kept. Methods that use the serial
 * line take the host's port object and run the C++ call through OnPort, which supplies a
 * SerialPort. Byte arguments and results go through FromPyBytes and ToPyBytes, and the optional
 * byte fields appear to the host as bytes or None.
 */
#include "framing.h"

#include <pybind11/stl.h>

#include "common/core_call.h"
#include "common/byte_conversion.h"
#include "common/checksum.h"
#include "common/py_serial_port.h"
#include "common/trace_binding.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "common/tarvel.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

using namespace flash::download;
using Release = ReleaseGil;

// The values are copied onto the module when it is bound, so assigning one from the host changes
// only the module attribute.
void AddConstants(py::module_& module) {
  module.attr("RspFixLen") = RspFixLen;
  module.attr("RspCrcLen") = RspCrcLen;
  module.attr("MaxRspDataLen") = MaxRspDataLen;
  module.attr("NACK") = NACK;
  module.attr("CIDV") = CIDV;
  module.attr("NCIDV") = NCIDV;
  module.attr("LPCCIDV") = LPCCIDV;
  module.attr("LPCNCIDV") = LPCNCIDV;
  module.attr("TIMIDENTIFIER") = TIMIDENTIFIER;
  module.attr("OBMIDENTIFIER") = OBMIDENTIFIER;
  module.attr("DKBIDENTIFIER") = DKBIDENTIFIER;
  module.attr("PreambleNoRspErr") = PreambleNoRspErr;
  module.attr("GetVersionCmd") = GetVersionCmd;
  module.attr("SelImageCmd") = SelImageCmd;
  module.attr("VerifyImageCmd") = VerifyImageCmd;
  module.attr("DataHeadCmd") = DataHeadCmd;
  module.attr("DownloadDataCmd") = DownloadDataCmd;
  module.attr("DoneCmd") = DoneCmd;
  module.attr("DisconnectCmd") = DisconnectCmd;
  module.attr("DldAssMemAddrCmd") = DldAssMemAddrCmd;
  module.attr("DldWriteMemCmd") = DldWriteMemCmd;
  module.attr("DldReadMemCmd") = DldReadMemCmd;
  module.attr("ModName") = download::ModName;
  module.attr("TestProtocolMagic") = tarvel::TestProtocolMagic;
}

// Any object with a ModName attribute can act as the parent. A missing attribute raises
// AttributeError, and a value that is not a str fails the cast.
std::string ParentModName(py::handle parent) { return parent.attr("ModName").cast<std::string>(); }

// An optional byte string field as Python sees it: bytes or None.
template <class Owner, std::optional<Bytes> Owner::*Field>
void DefOptionalBytes(py::class_<Owner>& cls, const char* name) {
  // The setter captures name so that FromPyOptionalBytes can name the field in its errors; the
  // getter gives None when the field is empty.
  cls.def_property(
      name,
      [](const Owner& self) { return ToPyOptionalBytes(self.*Field); },
      [name](Owner& self, py::handle value) { self.*Field = FromPyOptionalBytes(value, name); });
}

void BindProtocolCmd(py::module_& module) {
  py::class_<ProtocolCmd> cls(module, "ProtocolCmd", "One command of the download protocol");
  // The parent is read only during construction; no reference to it is kept.
  cls.def(py::init([](py::handle parent) { return ProtocolCmd(ParentModName(parent)); }), py::arg("parent"))
      .def_readwrite("ModName", &ProtocolCmd::ModName)
      .def_readwrite("Command", &ProtocolCmd::Command)
      .def_readwrite("Sequence", &ProtocolCmd::Sequence)
      .def_readwrite("CID", &ProtocolCmd::CID)
      .def_readwrite("NCID", &ProtocolCmd::NCID)
      .def_readwrite("Lenth", &ProtocolCmd::Lenth)
      .def_readwrite("FCS", &ProtocolCmd::FCS)
      .def_readwrite("step", &ProtocolCmd::step)
      .def_readwrite("ErrCount", &ProtocolCmd::ErrCount)
      .def("Reset", &ProtocolCmd::Reset, Release())
      .def("UpdateSequece", &ProtocolCmd::UpdateSequece, py::arg("Info"), Release())
      .def(
          "CmdBytes",
          [](ProtocolCmd& self, py::handle ser) {
            // The port is needed to build the bytes; the result is converted to Python bytes after
            // OnPort returns.
            return ToPyBytes(OnPort(ser, [&](SerialPort& port) { return self.CmdBytes(port); }));
          },
          py::arg("ser"))
      .def(
          "CalCrcWithOutCrc8",
          [](const ProtocolCmd&, py::handle msgbytes) { return ProtocolCmd::CalCrcWithOutCrc8(FromPyBytes(msgbytes, "msgbytes")); },
          py::arg("msgbytes"))
      .def(
          "TestAbnormalCase",
          [](ProtocolCmd& self, py::handle msgbytes) { return ToPyBytes(self.TestAbnormalCase(FromPyBytes(msgbytes, "msgbytes"))); },
          py::arg("msgbytes"))
      .def("TestAbnormalFCS", &ProtocolCmd::TestAbnormalFCS, py::arg("FCS"), Release())
      .def(
          "TestAbnormalDirtyData",
          [](const ProtocolCmd&, py::handle msgbytes) { return py::reinterpret_borrow<py::object>(msgbytes); },
          py::arg("msgbytes"))
      .def("CmdBytesFix", [](const ProtocolCmd& self) { return ToPyBytes(self.CmdBytesFix()); })
      .def(
          "Send", [](ProtocolCmd& self, py::handle ser) { OnPort(ser, [&](SerialPort& port) { self.Send(port); }); },
          py::arg("ser"))
      .def(
          "SendStepPackMode",
          [](ProtocolCmd& self, py::handle ser) { OnPort(ser, [&](SerialPort& port) { self.SendStepPackMode(port); }); },
          py::arg("ser"))
      .def(
          "SendCmdDelay",
          [](ProtocolCmd& self, py::handle ser) { OnPort(ser, [&](SerialPort& port) { self.SendCmdDelay(port); }); },
          py::arg("ser"))
      .def(
          "Dump", [](ProtocolCmd& self, py::handle ser) { OnPort(ser, [&](SerialPort& port) { self.Dump(port); }); },
          py::arg("ser"))
      .def("DumpFix", &ProtocolCmd::DumpFix, Release());
  // Bound after the chain because this helper takes the class object rather than returning it.
  DefOptionalBytes<ProtocolCmd, &ProtocolCmd::Data>(cls, "Data");
}

void BindProtocolRsp(py::module_& module) {
  py::class_<ProtocolRsp> cls(module, "ProtocolRsp", "One answer of the download protocol");
  // As with ProtocolCmd, only the parent's ModName is kept.
  cls.def(py::init([](py::handle parent) { return ProtocolRsp(ParentModName(parent)); }), py::arg("parent"))
      .def_readwrite("ModName", &ProtocolRsp::ModName)
      .def_readwrite("Command", &ProtocolRsp::Command)
      .def_readwrite("Sequence", &ProtocolRsp::Sequence)
      .def_readwrite("CID", &ProtocolRsp::CID)
      .def_readwrite("NCID", &ProtocolRsp::NCID)
      .def_readwrite("Status", &ProtocolRsp::Status)
      .def_readwrite("Lenth", &ProtocolRsp::Lenth)
      .def_readwrite("FCS", &ProtocolRsp::FCS)
      .def_readwrite("step", &ProtocolRsp::step)
      .def_readwrite("NackErrorCode", &ProtocolRsp::NackErrorCode)
      .def_readwrite("readfixlen", &ProtocolRsp::readfixlen)
      .def("Reset", &ProtocolRsp::Reset, Release())
      .def(
          "UnpackFix", [](ProtocolRsp& self, py::handle MsgFix) { self.UnpackFix(FromPyBytes(MsgFix, "MsgFix")); },
          py::arg("MsgFix"))
      .def(
          "UnpackData", [](ProtocolRsp& self, py::handle MsgData) { self.UnpackData(FromPyBytes(MsgData, "MsgData")); },
          py::arg("MsgData"))
      .def(
          "UnpackFCS", [](ProtocolRsp& self, py::handle FCSData) { self.UnpackFCS(FromPyBytes(FCSData, "FCSData")); },
          py::arg("FCSData"))
      .def(
          "RecvRsp",
          [](ProtocolRsp& self, py::handle ser, const ProtocolCmd& cmd) {
            // RecvRsp reads from the port and checks the answer against the command given as Cmd.
            return OnPort(ser, [&](SerialPort& port) { return self.RecvRsp(port, cmd); });
          },
          py::arg("ser"), py::arg("Cmd"))
      .def("RspBytes", [](const ProtocolRsp& self) { return ToPyBytes(self.RspBytes()); })
      .def("CheckCrc", &ProtocolRsp::CheckCrc, py::arg("Cmd"), Release())
      .def("CheckRsp", &ProtocolRsp::CheckRsp, py::arg("Cmd"), Release())
      .def("CheckDoneCmdRsp", &ProtocolRsp::CheckDoneCmdRsp, py::arg("Cmd"), Release())
      .def("Dump", &ProtocolRsp::Dump, Release());
  // Data is an optional byte field, exposed as bytes or None in the same way as on ProtocolCmd.
  DefOptionalBytes<ProtocolRsp, &ProtocolRsp::Data>(cls, "Data");
}

void BindProtocolInfo(py::module_& module) {
  py::class_<ProtocolInfo> cls(module, "ProtocolInfo", "The bookkeeping of one transfer");
  // ProtocolInfo holds the sizes and sequence numbers of one transfer; its Version field is added
  // after the chain.
  cls.def(py::init([](py::handle parent) { return ProtocolInfo(ParentModName(parent)); }), py::arg("parent"))
      .def_readwrite("ModName", &ProtocolInfo::ModName)
      .def_readwrite("Stat", &ProtocolInfo::Stat)
      .def_readwrite("CurImageId", &ProtocolInfo::CurImageId)
      .def_readwrite("BufferLen", &ProtocolInfo::BufferLen)
      .def_readwrite("CurLen", &ProtocolInfo::CurLen)
      .def_readwrite("CurDownCmdSequence", &ProtocolInfo::CurDownCmdSequence)
      .def_readwrite("CurOtherCmdSequence", &ProtocolInfo::CurOtherCmdSequence)
      .def_readwrite("AllSize", &ProtocolInfo::AllSize)
      .def_readwrite("Remain", &ProtocolInfo::Remain)
      .def_readwrite("ReadBackData", &ProtocolInfo::ReadBackData)
      .def("Reset", &ProtocolInfo::Reset, Release())
      .def("UpdateSize", &ProtocolInfo::UpdateSize, py::arg("Size"), Release())
      .def("UpdateRemain", &ProtocolInfo::UpdateRemain, py::arg("Cmd"), Release())
      .def("GetRemain", &ProtocolInfo::GetRemain, Release())
      .def("Dump", &ProtocolInfo::Dump, Release());
  DefOptionalBytes<ProtocolInfo, &ProtocolInfo::Version>(cls, "Version");
}

}  // namespace

void BindFraming(py::module_& module) {
  AddConstants(module);
  // The trace switches are bound on the Download module from the download trace settings.
  BindTraceSwitches(module, Trace());
  module.def(
      "IsGlobalReset",
      [](const std::string& name, py::handle data) { return IsGlobalReset(name, FromPyBytes(data, "data")); },
      py::arg("ModName"), py::arg("Data"));
  module.def(
      "crc8", [](py::handle data) { return Crc8(FromPyBytes(data, "data")); }, py::arg("data"));
  module.def(
      "CalLenWithCrc8",
      [](const py::int_& length) {
        // Python's & keeps the low 24 bits of any integer, however large.
        const py::int_ low = length & py::int_(0xFFFFFF);
        // The mask is applied to the Python int, so any input fits the cast. For example, Len =
        // 0x1234567 gives 0x234567, and Len = -1 gives 0xFFFFFF.
        return LenWithCrc8(low.cast<uint64_t>());
      },
      py::arg("Len"));
  // The three protocol classes are bound before DumpAll, which takes one object of each.
  BindProtocolCmd(module);
  BindProtocolRsp(module);
  BindProtocolInfo(module);
  module.def(
      "DumpAll",
      [](const std::string& name, py::handle ser, ProtocolCmd& cmd, ProtocolRsp& rsp, const ProtocolInfo& info) {
        // The whole dump runs inside OnPort with the port that the host passed in.
        OnPort(ser, [&](SerialPort& port) { DumpAll(name, port, cmd, rsp, info); });
      },
      py::arg("ModName"), py::arg("ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));
}

}  // namespace flash::binding
