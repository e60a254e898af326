/*
 * Builds the Python module Image in this order: shared support pieces, the module name and image
 * identifier constants, the free helpers, the head record classes, then ImageInfo, with
 * RefuseNoneAsSelf last.
 */
#include <pybind11/pybind11.h>

#include "Image/head_binding.h"
#include "Image/info_binding.h"
#include "common/byte_conversion.h"
#include "common/log_binding.h"
#include "common/module_support.h"
#include "image/image_ids.h"
#include "image/image_text.h"

namespace py = pybind11;

PYBIND11_MODULE(Image, module) {
  using namespace flash;
  module.doc() = "Image module of the flash download tool: image heads, head files and image records";
  binding::RegisterExceptionTranslators();
  binding::AddTarvelConstants(module);
  binding::AddLogMgr(module);

  module.attr("ModName") = kImageModName;
  module.attr("TIMIDENTIFIER") = TIMIDENTIFIER;
  module.attr("OBMIDENTIFIER") = OBMIDENTIFIER;
  module.attr("DKBIDENTIFIER") = DKBIDENTIFIER;
  module.attr("CPBIDENTIFIER") = CPBIDENTIFIER;
  module.attr("FLEXIDENTIFIER") = FLEXIDENTIFIER;
  module.attr("WTPRESERVEDAREAID") = WTPRESERVEDAREAID;

  // trans and getint32 take bytes-like input through FromPyBytes, and the name passed in is the
  // one a conversion error reports. GetImgName and GetImgPath are bound directly.
  module.def("trans", [](py::handle s) { return trans(binding::FromPyBytes(s, "s")); }, py::arg("s"));
  module.def("getint32", [](py::handle data) { return getint32(binding::FromPyBytes(data, "data")); }, py::arg("data"));
  module.def("GetImgName", &GetImgName, py::arg("biname"));
  module.def("GetImgPath", &GetImgPath, py::arg("imgname"));

  binding::BindHeadRecords(module);
  binding::BindImageInfo(module);
  binding::RefuseNoneAsSelf();
}
