/*
 * Exposes the image head records to Python, each with a default constructor and a
 * to_bytes/from_bytes pair, plus range-checked integer fields and byte-string fields. Two local
 * helpers, DefBytes and DefBytesIo, cover the byte members and the serialisation pair.
 * DefUnsigned, from int_field.h, rejects an integer that does not fit its field with OverflowError
 * and leaves the field as it was. ImageHead holds the other records as members, which Python
 * reaches as nested objects, and several of its methods run with the GIL released.
 */
#include "Image/head_binding.h"

#include "Image/int_field.h"
#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "image/image_head.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

// Reading converts the member with ToPyBytes. Writing converts first and assigns only if
// FromPyBytes returns, so a rejected value leaves the member as it was. The property name is
// passed along so a conversion error can name the field.
template <class Class>
void DefBytes(py::class_<Class>& cls, const char* name, Bytes Class::*member) {
  cls.def_property(
      name, [member](const Class& self) { return ToPyBytes(self.*member); },
      [member, name](Class& self, py::handle value) { self.*member = FromPyBytes(value, name); });
}

// Every record serialises with to_bytes() and parses with from_bytes(data).
template <class Class>
void DefBytesIo(py::class_<Class>& cls) {
  cls.def("to_bytes", [](const Class& self) { return ToPyBytes(self.to_bytes()); });
  // from_bytes parses into the existing object and returns None; the data goes through the same
  // FromPyBytes conversion as the byte properties.
  cls.def("from_bytes", [](Class& self, py::handle data) { self.from_bytes(FromPyBytes(data, "data")); }, py::arg("data"));
}

}  // namespace

void BindHeadRecords(py::module_& module) {
  py::class_<CtlInfo> ctl(module, "CtlInfo");
  ctl.def(py::init<>());
  DefUnsigned(ctl, "hashtype", &CtlInfo::hashtype);
  DefUnsigned(ctl, "loadtype", &CtlInfo::loadtype);
  DefUnsigned(ctl, "baudratectrl", &CtlInfo::baudratectrl);
  DefBytesIo(ctl);

  py::class_<ReservedArea> area(module, "ReservedArea");
  area.def(py::init<>());
  DefUnsigned(area, "ReservedAreaId", &ReservedArea::ReservedAreaId);
  DefUnsigned(area, "ReservedAreaSize", &ReservedArea::ReservedAreaSize);
  DefUnsigned(area, "Reserved0_1", &ReservedArea::Reserved0_1);
  DefBytesIo(area);
  area.def("lenth", &ReservedArea::lenth);

  py::class_<VersionInfo> version(module, "VersionInfo");
  version.def(py::init<>());
  DefUnsigned(version, "version", &VersionInfo::version);
  DefUnsigned(version, "identifier", &VersionInfo::identifier);
  DefUnsigned(version, "date", &VersionInfo::date);
  DefUnsigned(version, "oemreserve", &VersionInfo::oemreserve);
  DefBytesIo(version);
  version.def("lenth", &VersionInfo::lenth);

  py::class_<ImageHeadReserve0> flags(module, "ImageHeadReserve0");
  flags.def(py::init<>());
  DefUnsigned(flags, "byte0_bit0_pullup_qspi", &ImageHeadReserve0::byte0_bit0_pullup_qspi);
  DefUnsigned(flags, "byte0_bit1_dribble_dld_en", &ImageHeadReserve0::byte0_bit1_dribble_dld_en);
  DefUnsigned(flags, "byte0_bit1_dribble_cur_valid", &ImageHeadReserve0::byte0_bit1_dribble_cur_valid);
  DefUnsigned(flags, "byte0_bit6_3", &ImageHeadReserve0::byte0_bit6_3);
  DefUnsigned(flags, "byte0_bit7_is_sha224", &ImageHeadReserve0::byte0_bit7_is_sha224);
  DefUnsigned(flags, "byte1", &ImageHeadReserve0::byte1);
  DefUnsigned(flags, "byte2", &ImageHeadReserve0::byte2);
  DefUnsigned(flags, "byte3", &ImageHeadReserve0::byte3);
  // byte0 and reserved0 are computed from the bit fields by PackedByte0 and PackedWord and have no
  // setter, so assigning them raises AttributeError; change the bit fields or call the setters
  // below instead.
  flags.def_property_readonly("byte0", &ImageHeadReserve0::PackedByte0);
  flags.def_property_readonly("reserved0", &ImageHeadReserve0::PackedWord);
  DefBytesIo(flags);
  flags.def("set_pullup_qspi", &ImageHeadReserve0::set_pullup_qspi, py::arg("val"));
  flags.def("update_dribble_cfg", &ImageHeadReserve0::update_dribble_cfg, py::arg("dribble_dld_en"),
            py::arg("dribble_dld_valid"));
  flags.def("set_is_sha224", &ImageHeadReserve0::set_is_sha224, py::arg("is224"));
  flags.def("get_is_sha224", &ImageHeadReserve0::get_is_sha224);

  py::class_<ImagebodyInfo> body(module, "ImagebodyInfo");
  body.def(py::init<>());
  DefUnsigned(body, "imageid", &ImagebodyInfo::imageid);
  DefUnsigned(body, "burnaddr", &ImagebodyInfo::burnaddr);
  DefUnsigned(body, "loadaddr", &ImagebodyInfo::loadaddr);
  DefUnsigned(body, "imagesize", &ImagebodyInfo::imagesize);
  DefBytes(body, "reserve0_3", &ImagebodyInfo::reserve0_3);
  DefBytes(body, "hashv", &ImagebodyInfo::hashv);
  DefBytes(body, "ecdsasign", &ImagebodyInfo::ecdsasign);
  DefBytes(body, "pubkey", &ImagebodyInfo::pubkey);
  DefBytesIo(body);
  body.def("lenth", &ImagebodyInfo::lenth);
  body.def("SetHashValue", [](ImagebodyInfo& self, py::handle v) { self.SetHashValue(FromPyBytes(v, "hashv")); });
  body.def("SetSign", [](ImagebodyInfo& self, py::handle v) { self.SetSign(FromPyBytes(v, "sign")); });
  body.def("SetPubkey", [](ImagebodyInfo& self, py::handle v) { self.SetPubkey(FromPyBytes(v, "pubkey")); });
  // The identifier is range-checked as a 32-bit unsigned value before the call: 4294967295 passes,
  // while 4294967296 or -1 raises OverflowError and SetIdentifier is not called. SetBurnAddr below
  // works the same way.
  body.def("SetIdentifier", [](ImagebodyInfo& self, py::handle id) { self.SetIdentifier(FieldValue<uint32_t>(id, "id")); });
  body.def("GetIdentifier", &ImagebodyInfo::GetIdentifier);
  body.def("SetBurnAddr", [](ImagebodyInfo& self, py::handle addr) { self.SetBurnAddr(FieldValue<uint32_t>(addr, "addr")); });

  py::class_<ImageHead> head(module, "ImageHead");
  head.def(py::init<>());
  // def_readwrite hands out nested records by reference to this head, so head.verinfo.version = 1
  // changes the head itself, while assigning a whole VersionInfo copies it in.
  head.def_readwrite("verinfo", &ImageHead::verinfo);
  DefUnsigned(head, "imgnum", &ImageHead::imgnum);
  head.def_readwrite("ctlinfo", &ImageHead::ctlinfo);
  head.def_readwrite("reserved0", &ImageHead::reserved0);
  DefUnsigned(head, "reserved1", &ImageHead::reserved1);
  DefBytes(head, "hashih", &ImageHead::hashih);
  head.def_readwrite("imgbody", &ImageHead::imgbody);
  head.def_readwrite("reservearea", &ImageHead::reservearea);
  // gpppkg may be absent, so it goes through the optional-bytes converters instead of DefBytes.
  head.def_property(
      "gpppkg", [](const ImageHead& self) { return ToPyOptionalBytes(self.gpppkg); },
      [](ImageHead& self, py::handle value) { self.gpppkg = FromPyOptionalBytes(value, "gpppkg"); });
  DefBytesIo(head);
  // The head's own operations log: they run without the GIL.
  head.def("lenth", &ImageHead::lenth);
  head.def("SetBaud", &ImageHead::SetBaud, py::arg("agbaud"), ReleaseGil());
  head.def("GetBaud", &ImageHead::GetBaud, ReleaseGil());
  head.def("UpdateGpp", &ImageHead::UpdateGpp, ReleaseGil());
  // Static, so it takes and returns bytes and touches no head; is224 is converted as a plain int64
  // with no field range check.
  head.def_static(
      "ShaBytesOverWrite",
      [](py::handle sha_bytes, int64_t is224) { return ToPyBytes(ImageHead::ShaBytesOverWrite(FromPyBytes(sha_bytes, "sha_bytes"), is224)); },
      py::arg("sha_bytes"), py::arg("is224"));
  head.def("UpdateRsv0DribbleCfg", &ImageHead::UpdateRsv0DribbleCfg, py::arg("dld_dribble_en"), ReleaseGil());
  head.def("UpdateHashIH", &ImageHead::UpdateHashIH, py::arg("hashtype"), py::arg("is224"), ReleaseGil());
}

}  // namespace flash::binding
