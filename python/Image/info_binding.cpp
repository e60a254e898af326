/*
 * Exposes ImageInfo to Python, held by std::shared_ptr, with the download-state constants as class
 * attributes. Most property reads and many methods run with the GIL released, through WithoutGil
 * and ReleaseGil. Methods that take the host's parameter object first read it into an Args record
 * while the GIL is held, and only then enter CoreCall for the core call. They do this either
 * through WithArgs or, where WithArgs does not fit, spelled out by hand. The data property is None
 * until an image is loaded.
 */
#include "Image/info_binding.h"

#include <memory>

#include "Image/int_field.h"
#include "common/args.h"
#include "common/args_conversion.h"
#include "common/byte_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
#include "image/image_info.h"
#include "image/image_text.h"

namespace py = pybind11;

namespace flash::binding {
namespace {

using Info = std::shared_ptr<ImageInfo>;

// An operation on the host's parameter record: the record is read into Args with the GIL
// held, the core runs without it (the record has its own locks; files may be large).
template <int (ImageInfo::*Operation)(const Args&)>
int WithArgs(ImageInfo& self, py::handle host) {
  // Args is filled entirely before CoreCall begins, because reading the host object needs the GIL.
  // CoreCall lasts until the method returns, and its int result passes back unchanged.
  Args args;
  ReadArgs(host, args);
  CoreCall core;
  return (self.*Operation)(args);
}

}  // namespace

void BindImageInfo(py::module_& module) {
  py::class_<ImageInfo, Info> info(module, "ImageInfo");
  info.def(py::init<>());
  // The state values are copied onto the class once, when the module is imported.
  info.attr("dldidle") = ImageInfo::dldidle;
  info.attr("dldstart") = ImageInfo::dldstart;
  info.attr("dldsuccess") = ImageInfo::dldsuccess;
  info.attr("dldfail") = ImageInfo::dldfail;
  info.attr("dldskip") = ImageInfo::dldskip;

  info.def_property_readonly("imgid", WithoutGil(&ImageInfo::imgid));
  // A copy: the record's head is replaced whole, never changed in place, so lines reading
  // it while it is replaced see one head or the other. Assigning installs a copy.
  info.def_property(
      "imghd", WithoutGil([](const ImageInfo& self) { return ImageHead(*self.imghd()); }),
      WithoutGil([](ImageInfo& self, const ImageHead& head) { self.SetImghd(head); }));
  info.def_property_readonly("totalsize", WithoutGil(&ImageInfo::totalsize));
  info.def_property_readonly("processize", WithoutGil(&ImageInfo::processize));
  info.def_property_readonly("size", WithoutGil(&ImageInfo::size));
  // Paths are wrapped in PathArg so they reach Python converted the same way as path arguments
  // elsewhere in these modules.
  info.def_property_readonly("bodypath", WithoutGil([](const ImageInfo& self) { return PathArg{self.bodypath()}; }));
  info.def_property_readonly("headpath", WithoutGil([](const ImageInfo& self) { return PathArg{self.headpath()}; }));
  info.def_property_readonly("headcfgsrc", WithoutGil(&ImageInfo::headcfgsrc));
  info.def_property_readonly("dldstate", WithoutGil(&ImageInfo::dldstate));
  info.def_property_readonly("dlderrval", WithoutGil(&ImageInfo::dlderrval));
  info.def_property_readonly("imgtype", WithoutGil(&ImageInfo::imgtype));
  info.def_property_readonly("burnaddr", WithoutGil(&ImageInfo::burnaddr));
  info.def_property_readonly("loadimgflag", WithoutGil(&ImageInfo::GetLoadImgFlag));
  info.def_property_readonly("genimghdflag", WithoutGil(&ImageInfo::GetGenImgHdFlag));
  info.def_property_readonly("opt_storage_type_str", WithoutGil(&ImageInfo::GetOptStorTypeStr));
  // This getter holds the GIL, since it builds a bytes object. The loaded image is fetched once
  // into a local, and when nothing is loaded the property is None.
  info.def_property_readonly("data", [](const ImageInfo& self) -> py::object {
    const auto image = self.loaded();
    if (!image) return py::none();
    return ToPyBytes(image->data());
  });

  info.def("SetOptStorTypeStr", &ImageInfo::SetOptStorTypeStr, py::arg("tOptStorTypeStr"), ReleaseGil());
  info.def("GetOptStorTypeStr", &ImageInfo::GetOptStorTypeStr, ReleaseGil());
  info.def("IsOptStorTypeForCP", &ImageInfo::IsOptStorTypeForCP, ReleaseGil());
  info.def("IsOptStorTypeForAP", &ImageInfo::IsOptStorTypeForAP, ReleaseGil());
  info.def("GetImgBodyDldDribLen", &ImageInfo::GetImgBodyDldDribLen, ReleaseGil());
  info.def("ResetDLD", &ImageInfo::ResetDLD, ReleaseGil());
  // It is bound as a method but ignores self, giving the same result as the module-level getint32.
  info.def("getint32", [](const ImageInfo&, py::handle data) { return getint32(FromPyBytes(data, "data")); },
           py::arg("data"));
  info.def_static(
      "ShaBytesOverWrite",
      [](py::handle sha_bytes, int64_t is224) {
        return ToPyBytes(ImageInfo::ShaBytesOverWrite(FromPyBytes(sha_bytes, "sha_bytes"), is224));
      },
      py::arg("sha_bytes"), py::arg("is224"));
  info.def("LoadImghd", &ImageInfo::LoadImghd, ReleaseGil());
  // VerifyImage, LoadImage, LoadImageFile and the header generators below share the WithArgs path
  // and return its int result.
  info.def("VerifyImage", &WithArgs<&ImageInfo::VerifyImage>, py::arg("args"));
  info.def("SetLoadImgFlag", &ImageInfo::SetLoadImgFlag, py::arg("loadimgflag"), ReleaseGil());
  info.def("GetLoadImgFlag", &ImageInfo::GetLoadImgFlag, ReleaseGil());
  info.def("SetGenImgHdFlag", &ImageInfo::SetGenImgHdFlag, py::arg("genimghdflag"), ReleaseGil());
  info.def("GetGenImgHdFlag", &ImageInfo::GetGenImgHdFlag, ReleaseGil());
  info.def("GetTotalSize", &ImageInfo::GetTotalSize, ReleaseGil());
  info.def("LoadImage", &WithArgs<&ImageInfo::LoadImage>, py::arg("args"));
  info.def("LoadImageFile", &WithArgs<&ImageInfo::LoadImageFile>, py::arg("args"));
  // The PathArg is unwrapped to its value before the core sees it, and the call itself runs with
  // the GIL released.
  info.def(
      "ReCfgBodyPath", [](ImageInfo& self, const PathArg& bodypath) { return self.ReCfgBodyPath(bodypath.value); },
      py::arg("bodypath"), ReleaseGil());
  info.def("GenHeadBin", &ImageInfo::GenHeadBin, py::arg("imghd"), ReleaseGil());
  info.def("GenHeadBinSkip", &ImageInfo::GenHeadBinSkip, py::arg("imghd"), ReleaseGil());
  // This is written out instead of using WithArgs, whose template takes only non-const methods
  // returning int. IsBlKeyExist and IsSysKeyExist are called on a const ImageInfo.
  info.def("IsBlKeyExist", [](const ImageInfo& self, py::handle host) {
    Args args;
    ReadArgs(host, args);
    CoreCall core;
    return self.IsBlKeyExist(args);
  }, py::arg("args"));
  info.def("IsSysKeyExist", [](const ImageInfo& self, py::handle host) {
    Args args;
    ReadArgs(host, args);
    CoreCall core;
    return self.IsSysKeyExist(args);
  }, py::arg("args"));
  info.def("GenImgHdBuf", &WithArgs<&ImageInfo::GenImgHdBuf>, py::arg("args"));
  info.def("GenAgImgHdBuf", &WithArgs<&ImageInfo::GenAgImgHdBuf>, py::arg("args"));
  info.def("GenImghdForce", &WithArgs<&ImageInfo::GenImghdForce>, py::arg("args"));
  info.def("GenImghd", &WithArgs<&ImageInfo::GenImghd>, py::arg("args"));
  info.def("GenAgImghd", &WithArgs<&ImageInfo::GenAgImghd>, py::arg("args"));
  info.def("SetDLDState", &ImageInfo::SetDLDState, py::arg("stat"), ReleaseGil());
  info.def("SetDLDStart", &ImageInfo::SetDLDStart, ReleaseGil());
  info.def("SetDLDSuccess", &ImageInfo::SetDLDSuccess, ReleaseGil());
  info.def("SetDLDFail", &ImageInfo::SetDLDFail, py::arg("err"), ReleaseGil());
  info.def("SetDLDIdle", &ImageInfo::SetDLDIdle, ReleaseGil());
  info.def("SetDLDSkip", &ImageInfo::SetDLDSkip, ReleaseGil());
  info.def("UpdateID", &ImageInfo::UpdateID, py::arg("imgtype"), ReleaseGil());
  // InitInfo takes imgtype as well as the host record and returns nothing, so it too is written
  // out, keeping the same read-then-CoreCall order.
  info.def("InitInfo", [](ImageInfo& self, py::handle host, const std::string& imgtype) {
    Args args;
    ReadArgs(host, args);
    CoreCall core;
    self.InitInfo(args, imgtype);
  }, py::arg("args"), py::arg("imgtype"));
  // The address is range-checked with the GIL held, before CoreCall: a negative value or one above
  // 4294967295 raises OverflowError, and SetBurnAddr is not called.
  info.def("SetBurnAddr",
           [](ImageInfo& self, py::handle addr) {
             const uint32_t value = FieldValue<uint32_t>(addr, "addr");
             CoreCall core;
             self.SetBurnAddr(value);
           },
           py::arg("addr"));
}

}  // namespace flash::binding
