/*
 * Binds the Download module's manager: the per-image download records (DLDStat), the re-sync
 * detection state (SyncDetInfo), and DLDManage, which drives one production line's protocol.
 * PyDLDManage adds a host parent object to DLDManage and keeps it alive for as long as the manager
 * exists. Record getters and setters run inside a CoreCall scope and hand copies back to the host.
 * Protocol operations go through OnPort with the host's port object. Arguments such as image ids
 * and host records are checked before any C++ call, so a bad value raises before state changes.
 */
#include "manager.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include <pybind11/stl.h>

#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "common/format.h"
#include "common/host_object.h"
#include "common/py_line_parent.h"
#include "common/py_serial_port.h"
#include "download/dld_manage.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "image/image_info.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

using namespace flash::download;
using Image = std::shared_ptr<ImageInfo>;

// The parent is made before the manager that keeps a reference to it.
struct ParentHolder {
  // PyLineParent wraps the host's parent object; the manager later refers to it through this
  // member.
  explicit ParentHolder(py::object parent) : line(std::move(parent)) {}
  PyLineParent line;
};

class PyDLDManage : private ParentHolder, public DLDManage {
 public:
  // Base classes are built in declaration order, so ParentHolder, and with it line, exists before
  // DLDManage receives a reference to it.
  explicit PyDLDManage(py::object parent) : ParentHolder(std::move(parent)), DLDManage(line) {}
  // tLineParent returns the very object passed to the constructor.
  const py::object& Parent() const { return line.object(); }
  PyLineParent& LineAdapter() { return line; }
};

py::object ImageObject(const ImageRef& image) {
  if (!image) return py::none();
  // The image is shown to the host as a mutable ImageInfo; an empty reference gives None.
  return py::cast(std::const_pointer_cast<ImageInfo>(image));
}

// An integer attribute of the host's record, when the record has it.
template <class T>
std::optional<T> Carried(py::handle record, const char* name) {
  const std::optional<py::object> found = HostAttribute(record, name);
  if (!found) return std::nullopt;
  const py::object& value = *found;
  // PyLong_Check also accepts bool, so True is read as 1. Any other non-int type raises TypeError
  // naming args.<name>.
  if (!PyLong_Check(value.ptr())) throw py::type_error(Format("args.%s must be an integer", name));
  if constexpr (std::is_unsigned_v<T>) {
    // Negative or wider than 64 bits raises OverflowError: never cut to fit.
    const unsigned long long result = PyLong_AsUnsignedLongLong(value.ptr());
    // For example, rom_version_int = -1 raises OverflowError here instead of wrapping around.
    if (PyErr_Occurred()) throw py::error_already_set();
    return T(result);
  } else {
    const long long result = PyLong_AsLongLong(value.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    // Only int64_t and uint64_t are requested, so the conversion to T keeps the full value.
    return T(result);
  }
}

uint32_t ImageId(int64_t value) {
  // The accepted range is 0 to 0xFFFFFFFF. For example, 0x100000000 is refused, and -1 is refused
  // with its message showing 0xffffffffffffffff.
  if (value < 0 || value > int64_t(std::numeric_limits<uint32_t>::max())) {
    throw std::overflow_error(Format("ImageId 0x%llx does not fit in 32 bits", static_cast<long long>(value)));
  }
  return uint32_t(value);
}

// The image record a manager operation works on: None is refused, never followed.
py::arg ImgInfoArg() { return py::arg("imginfo").none(false); }

template <void (DLDManage::*Setter)(const ImageInfo&)>
void OnImage(PyDLDManage& self, const Image& image) {
  CoreCall core;
  (self.*Setter)(*image);
}

void BindDLDStat(py::module_& module) {
  // Every field is read-only, because the host receives a copy of the record.
  py::class_<DLDStat>(module, "DLDStat", "The download record of one image type on one line (a copy)")
      .def_property_readonly("imginfo", [](const DLDStat& self) { return ImageObject(self.imginfo); })
      .def_readonly("dldstate", &DLDStat::dldstate)
      .def_readonly("dlderrval", &DLDStat::dlderrval)
      .def_readonly("processize", &DLDStat::processize)
      .def_readonly("bodysize", &DLDStat::bodysize)
      .def_readonly("size", &DLDStat::size);
}

void BindSyncDetInfo(py::module_& module) {
  py::class_<SyncDetInfo> cls(module, "SyncDetInfo", "Re-sync detection state");
  // The step constants are class attributes, readable as SyncDetInfo.step_sync_idle and the like.
  cls.def(py::init<>());
  cls.attr("step_sync_none") = SyncDetInfo::step_sync_none;
  cls.attr("step_sync_idle") = SyncDetInfo::step_sync_idle;
  cls.attr("step_sync_doing") = SyncDetInfo::step_sync_doing;
  cls.attr("step_sync_finish") = SyncDetInfo::step_sync_finish;
  // SetSyncDetImg has no none(false) guard, so None stores an empty image. IsSyncDetMatch defaults
  // to None and then passes a null pointer.
  cls.def_property_readonly("SyncDetImg", [](const SyncDetInfo& self) { return ImageObject(self.SyncDetImg); })
      .def_readwrite("SynDetEn", &SyncDetInfo::SynDetEn)
      .def_readwrite("SynDetStep", &SyncDetInfo::SynDetStep)
      .def("SetSyncDetImg", [](SyncDetInfo& self, const Image& image) { self.SetSyncDetImg(image); },
           py::arg("imginfo"))
      .def("SetSyncDetStep", &SyncDetInfo::SetSyncDetStep, py::arg("step"))
      .def("SetSyncDetEn", &SyncDetInfo::SetSyncDetEn)
      .def("SetSyncDetDis", &SyncDetInfo::SetSyncDetDis)
      .def(
          "IsSyncDetMatch",
          [](const SyncDetInfo& self, int step, const Image& image) { return self.IsSyncDetMatch(step, image.get()); },
          py::arg("step"), py::arg("imginfo") = py::none());
}

}  // namespace

void BindManager(py::module_& module) {
  BindDLDStat(module);
  BindSyncDetInfo(module);

  py::class_<PyDLDManage> cls(module, "DLDManage", "The download manager of one production line",
                              LineParentGc<PyDLDManage>());
  // The parent is any host object; PyDLDManage keeps it for the manager's lifetime.
  cls.def(py::init<py::object>(), py::arg("parent"))
      .def_property_readonly("ModName", &DLDManage::ModName)
      .def_property_readonly("tLineParent", &PyDLDManage::Parent)
      .def_property_readonly("DLDStatDict",
                             [](const PyDLDManage& self) {
                               decltype(self.DLDStatSnapshot()) snapshot;
                               {
                                 CoreCall core;
                                 // The snapshot is taken inside the CoreCall scope; the dict is
                                 // then built outside it.
                                 snapshot = self.DLDStatSnapshot();
                               }
                               py::dict records;
                               // The keys are str(imgtype); each value is a DLDStat copy, so later
                               // changes on the line do not reach it.
                               for (const auto& [imgtype, record] : snapshot) records[py::str(imgtype)] = record;
                               return records;
                             })
      .def_property_readonly("tReSyncInfo", WithoutGil([](const PyDLDManage& self) { return self.ReSyncInfo(); }))
      .def_property("BootVagEst", WithoutGil([](const PyDLDManage& self) { return self.BootVagEst.load(); }),
                    WithoutGil([](PyDLDManage& self, int value) { self.BootVagEst = value; }))
      .def_property("max_preamble_cnt", WithoutGil([](const PyDLDManage& self) { return self.max_preamble_cnt.load(); }),
                    WithoutGil([](PyDLDManage& self, int64_t value) { self.max_preamble_cnt = value; }))
      .def_property("DldRemapFlag", WithoutGil([](const PyDLDManage& self) { return self.DldRemapFlag.load(); }),
                    WithoutGil([](PyDLDManage& self, int value) { self.DldRemapFlag = value; }))
      .def_property("DldRemapAddr", WithoutGil([](const PyDLDManage& self) { return self.DldRemapAddr.load(); }),
                    WithoutGil([](PyDLDManage& self, int64_t value) { self.DldRemapAddr = value; }))
      .def_property("DldRemapStat", WithoutGil([](const PyDLDManage& self) { return self.DldRemapStat.load(); }),
                    WithoutGil([](PyDLDManage& self, int value) { self.DldRemapStat = value; }))
      .def_property("rom_version_int", WithoutGil([](const PyDLDManage& self) { return self.rom_version_int.load(); }),
                    WithoutGil([](PyDLDManage& self, uint64_t value) { self.rom_version_int = value; }));

  cls.def(
         "SetDLDPara",
         [](PyDLDManage& self, py::handle args) {
           // All three attributes are read and checked before the CoreCall scope, so one bad value
           // means none of them is applied. An attribute that is absent passes std::nullopt.
           const auto count = Carried<int64_t>(args, "max_preamble_cnt");
           const auto version = Carried<uint64_t>(args, "rom_version_int");
           const auto remap = Carried<int64_t>(args, "remap_dld_addr");
           CoreCall core;
           self.SetDLDPara(count, version, remap);
         },
         py::arg("args"))
      .def("SetDLDRemapStat", &DLDManage::SetDLDRemapStat, py::arg("stat"), ReleaseGil())
      .def("GetDLDRemapStat", &DLDManage::GetDLDRemapStat, ReleaseGil())
      .def("UpdateBootVagEstPara", &DLDManage::UpdateBootVagEstPara, ReleaseGil())
      .def("GetBootVagEstPara", &DLDManage::GetBootVagEstPara, ReleaseGil());

  // Records. The host polls them from other threads; each answer is a copy.
  cls.def("DLDStatReset", &DLDManage::DLDStatReset, ReleaseGil())
      .def("DLDStatInit", [](PyDLDManage& self, const Image& image) {
            // DLDStatInit receives the shared image itself, not a copy of its contents.
            CoreCall core;
            self.DLDStatInit(image);
          }, ImgInfoArg())
      .def("GetDLDStat", [](const PyDLDManage& self, const Image& image) {
            CoreCall core;
            // The record returned is a copy; a later SetDLD call does not change it.
            return self.GetDLDStat(*image);
          },
           ImgInfoArg())
      .def("SetDLDState", [](PyDLDManage& self, const Image& image, int stat) {
            CoreCall core;
            self.SetDLDState(*image, stat);
          },
           ImgInfoArg(), py::arg("stat"))
      .def("SetDLDStart", &OnImage<&DLDManage::SetDLDStart>, ImgInfoArg())
      .def("SetDLDSuccess", &OnImage<&DLDManage::SetDLDSuccess>, ImgInfoArg())
      .def("SetDLDFail", [](PyDLDManage& self, const Image& image, int64_t err) {
            CoreCall core;
            self.SetDLDFail(*image, err);
          },
           ImgInfoArg(), py::arg("err"))
      .def("SetDLDIdle", &OnImage<&DLDManage::SetDLDIdle>, ImgInfoArg())
      .def("SetDLDSkip", &OnImage<&DLDManage::SetDLDSkip>, ImgInfoArg())
      .def(
          "SetDLDProcSize",
          [](PyDLDManage& self, const Image& image, int64_t processize) {
            CoreCall core;
            self.SetDLDProcSize(*image, processize);
          },
          ImgInfoArg(), py::arg("processize"))
      .def("GetDLDProcSize", &DLDManage::GetDLDProcSize, ReleaseGil())
      .def(
          "ShowDldImgPer",
          [](PyDLDManage& self, const Image& image, int64_t RemainLen) {
            CoreCall core;
            self.ShowDldImgPer(*image, RemainLen);
          },
          ImgInfoArg(), py::arg("RemainLen"));

  cls.def("SetDLDSynDetStepStart", &DLDManage::SetDLDSynDetStepStart, ReleaseGil())
      .def("SetDLDSynDetStepEnd", &DLDManage::SetDLDSynDetStepEnd, ReleaseGil())
      .def("SetDLDSynDeting", &OnImage<&DLDManage::SetDLDSynDeting>, ImgInfoArg())
      .def("SetDLDSynDetSuc", &OnImage<&DLDManage::SetDLDSynDetSuc>, ImgInfoArg())
      .def(
          "SetDLDSynDetFail",
          [](PyDLDManage& self, const Image& image, int err) {
            CoreCall core;
            self.SetDLDSynDetFail(*image, err);
          },
          ImgInfoArg(), py::arg("err"));

  // Protocol operations run without the GIL; the port object takes it for each of its calls.
  cls.def(
         "MsgProcess",
         [](PyDLDManage& self, py::handle Ser, ProtocolCmd& Cmd, ProtocolRsp& Rsp, ProtocolInfo& Info) {
           return OnPort(Ser, [&](SerialPort& port) { return self.MsgProcess(port, Cmd, Rsp, Info); });
         },
         py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
      .def(
          "DLDIdleProcess",
          [](PyDLDManage& self, py::handle ser) { return OnPort(ser, [&](SerialPort& p) { return self.DLDIdleProcess(p); }); },
          py::arg("ser"))
      .def(
          "DLDPreSync",
          [](PyDLDManage& self, py::handle ser) { return OnPort(ser, [&](SerialPort& p) { return self.DLDPreSync(p); }); },
          py::arg("ser"))
      .def(
          "DetectTrySync",
          [](PyDLDManage& self, py::handle ser) { return OnPort(ser, [&](SerialPort& p) { return self.DetectTrySync(p); }); },
          py::arg("ser"))
      .def(
          "DLDEstRemapProcess",
          [](PyDLDManage& self, py::handle ser) {
            return OnPort(ser, [&](SerialPort& p) { return self.DLDEstRemapProcess(p); });
          },
          py::arg("ser"));

  using Transfer = int (DLDManage::*)(SerialPort&, ByteView, uint32_t);
  // The four transfer calls share one signature, so one helper binds each of them.
  auto def_transfer = [&](const char* name, Transfer operation) {
    cls.def(
        name,
        [operation](PyDLDManage& self, py::handle ser, py::handle Data, int64_t ImageId_) {
          const Bytes data = FromPyBytes(Data, "Data");
          // The data is converted and the id range-checked before OnPort, so a bad argument raises
          // before the port is used.
          const uint32_t id = ImageId(ImageId_);
          return OnPort(ser, [&](SerialPort& p) { return (self.*operation)(p, data, id); });
        },
        py::arg("ser"), py::arg("Data"), py::arg("ImageId"));
  };
  def_transfer("DLDEstablishProcess", &DLDManage::DLDEstablishProcess);
  def_transfer("DLDEstablishExceptProcess", &DLDManage::DLDEstablishExceptProcess);
  def_transfer("Download", &DLDManage::Download);
  def_transfer("DownloadVagueEst", &DLDManage::DownloadVagueEst);

  cls.def(
         "TryDownload",
         [](PyDLDManage& self, py::handle ser, const Image& image, py::handle /*imageid: not read*/) {
           // The host's imageid is accepted but not read, and TryDownload is always passed 0 as
           // its id.
           return OnPort(ser, [&](SerialPort& p) { return self.TryDownload(p, image, 0); });
         },
         py::arg("ser"), ImgInfoArg(), py::arg("imageid"))
      .def(
          "TryDownloadForm",
          [](PyDLDManage& self, py::handle ser, const Image& image, int64_t imageid) {
            // Unlike TryDownload, this form checks the host's id against 32 bits and passes it on.
            const uint32_t id = ImageId(imageid);
            return OnPort(ser, [&](SerialPort& p) { return self.TryDownloadForm(p, image, id); });
          },
          py::arg("ser"), ImgInfoArg(), py::arg("imageid"));
}

}  // namespace flash::binding
