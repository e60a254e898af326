#include "Image/info_binding.h"

#include <memory>

#include "Image/int_field.h"
#include "common/args.h"
#include "common/args_conversion.h"
#include "common/byte_conversion.h"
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
  Args args;
  ReadArgs(host, args);
  py::gil_scoped_release release;
  return (self.*Operation)(args);
}

template <class Result, class Call>
Result WithoutGil(Call&& call) {
  py::gil_scoped_release release;
  return call();
}

}  // namespace

void BindImageInfo(py::module_& module) {
  py::class_<ImageInfo, Info> info(module, "ImageInfo");
  info.def(py::init<>());
  info.attr("dldidle") = ImageInfo::dldidle;
  info.attr("dldstart") = ImageInfo::dldstart;
  info.attr("dldsuccess") = ImageInfo::dldsuccess;
  info.attr("dldfail") = ImageInfo::dldfail;
  info.attr("dldskip") = ImageInfo::dldskip;

  info.def_property_readonly("imgid", &ImageInfo::imgid);
  // A copy: the record's head is replaced whole, never changed in place, so lines reading
  // it while it is replaced see one head or the other. Assigning installs a copy.
  info.def_property(
      "imghd", [](const ImageInfo& self) { return ImageHead(*self.imghd()); },
      [](ImageInfo& self, const ImageHead& head) { self.SetImghd(head); });
  info.def_property_readonly("totalsize", &ImageInfo::totalsize);
  info.def_property_readonly("processize", &ImageInfo::processize);
  info.def_property_readonly("size", &ImageInfo::size);
  info.def_property_readonly("bodypath", &ImageInfo::bodypath);
  info.def_property_readonly("headpath", &ImageInfo::headpath);
  info.def_property_readonly("headcfgsrc", &ImageInfo::headcfgsrc);
  info.def_property_readonly("dldstate", &ImageInfo::dldstate);
  info.def_property_readonly("dlderrval", &ImageInfo::dlderrval);
  info.def_property_readonly("imgtype", &ImageInfo::imgtype);
  info.def_property_readonly("burnaddr", &ImageInfo::burnaddr);
  info.def_property_readonly("loadimgflag", &ImageInfo::GetLoadImgFlag);
  info.def_property_readonly("genimghdflag", &ImageInfo::GetGenImgHdFlag);
  info.def_property_readonly("opt_storage_type_str", &ImageInfo::GetOptStorTypeStr);
  info.def_property_readonly("data", [](const ImageInfo& self) -> py::object {
    const auto image = self.loaded();
    if (!image) return py::none();
    return ToPyBytes(image->data());
  });

  info.def("SetOptStorTypeStr", &ImageInfo::SetOptStorTypeStr, py::arg("tOptStorTypeStr"));
  info.def("GetOptStorTypeStr", &ImageInfo::GetOptStorTypeStr);
  info.def("IsOptStorTypeForCP", &ImageInfo::IsOptStorTypeForCP);
  info.def("IsOptStorTypeForAP", &ImageInfo::IsOptStorTypeForAP);
  info.def("GetImgBodyDldDribLen", &ImageInfo::GetImgBodyDldDribLen);
  info.def("ResetDLD", &ImageInfo::ResetDLD);
  info.def("getint32", [](const ImageInfo&, py::handle data) { return getint32(FromPyBytes(data, "data")); },
           py::arg("data"));
  info.def_static(
      "ShaBytesOverWrite",
      [](py::handle sha_bytes, int64_t is224) {
        return ToPyBytes(ImageInfo::ShaBytesOverWrite(FromPyBytes(sha_bytes, "sha_bytes"), is224));
      },
      py::arg("sha_bytes"), py::arg("is224"));
  info.def("LoadImghd", &ImageInfo::LoadImghd);
  info.def("VerifyImage", &WithArgs<&ImageInfo::VerifyImage>, py::arg("args"));
  info.def("SetLoadImgFlag", &ImageInfo::SetLoadImgFlag, py::arg("loadimgflag"));
  info.def("GetLoadImgFlag", &ImageInfo::GetLoadImgFlag);
  info.def("SetGenImgHdFlag", &ImageInfo::SetGenImgHdFlag, py::arg("genimghdflag"));
  info.def("GetGenImgHdFlag", &ImageInfo::GetGenImgHdFlag);
  info.def("GetTotalSize", [](const ImageInfo& self) { return WithoutGil<int64_t>([&] { return self.GetTotalSize(); }); });
  info.def("LoadImage", &WithArgs<&ImageInfo::LoadImage>, py::arg("args"));
  info.def("LoadImageFile", &WithArgs<&ImageInfo::LoadImageFile>, py::arg("args"));
  info.def("ReCfgBodyPath", &ImageInfo::ReCfgBodyPath, py::arg("bodypath"));
  info.def("GenHeadBin", &ImageInfo::GenHeadBin, py::arg("imghd"));
  info.def("GenHeadBinSkip", &ImageInfo::GenHeadBinSkip, py::arg("imghd"));
  info.def("IsBlKeyExist", [](const ImageInfo& self, py::handle host) {
    Args args;
    ReadArgs(host, args);
    return self.IsBlKeyExist(args);
  }, py::arg("args"));
  info.def("IsSysKeyExist", [](const ImageInfo& self, py::handle host) {
    Args args;
    ReadArgs(host, args);
    return self.IsSysKeyExist(args);
  }, py::arg("args"));
  info.def("GenImgHdBuf", &WithArgs<&ImageInfo::GenImgHdBuf>, py::arg("args"));
  info.def("GenAgImgHdBuf", &WithArgs<&ImageInfo::GenAgImgHdBuf>, py::arg("args"));
  info.def("GenImghdForce", &WithArgs<&ImageInfo::GenImghdForce>, py::arg("args"));
  info.def("GenImghd", &WithArgs<&ImageInfo::GenImghd>, py::arg("args"));
  info.def("GenAgImghd", &WithArgs<&ImageInfo::GenAgImghd>, py::arg("args"));
  info.def("SetDLDState", &ImageInfo::SetDLDState, py::arg("stat"));
  info.def("SetDLDStart", &ImageInfo::SetDLDStart);
  info.def("SetDLDSuccess", &ImageInfo::SetDLDSuccess);
  info.def("SetDLDFail", &ImageInfo::SetDLDFail, py::arg("err"));
  info.def("SetDLDIdle", &ImageInfo::SetDLDIdle);
  info.def("SetDLDSkip", &ImageInfo::SetDLDSkip);
  info.def("UpdateID", &ImageInfo::UpdateID, py::arg("imgtype"));
  info.def("InitInfo", [](ImageInfo& self, py::handle host, const std::string& imgtype) {
    Args args;
    ReadArgs(host, args);
    self.InitInfo(args, imgtype);
  }, py::arg("args"), py::arg("imgtype"));
  info.def("SetBurnAddr", [](ImageInfo& self, py::handle addr) { self.SetBurnAddr(FieldValue<uint32_t>(addr, "addr")); },
           py::arg("addr"));
}

}  // namespace flash::binding
