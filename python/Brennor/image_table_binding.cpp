/*
 * Exposes the image table to a host. The builders read a fixed set of record fields, run the
 * table's builder without the GIL, and copy headpath and bodypath back to the host when the build
 * changed them. The lookups and single-entry operations take plain values and release the GIL
 * through one shared ReleaseGil. Every binding reaches the table through Table().
 */
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "Brennor/bindings.h"
#include "common/args_conversion.h"
#include "common/core_call.h"
#include "frontend/startup.h"

namespace py = pybind11;
using flash::frontend::Brennor;
using flash::frontend::ImageEntry;
using flash::frontend::ImageTable;

namespace flash::binding {

namespace {

ImageTable& Table() { return Brennor().images; }

// The fields of the parameter record that the builders read.
Args BuilderFields(py::handle host) {
  Args args;
  // Only these fields are read. Every other field of args keeps its default, so a builder that
  // reads one of them never sees the host's value.
  ReadArgsFields(host, args,
                 {"ag_biname", "blhead_biname", "bl_biname", "blburnaddr", "syshead_biname", "sys_biname",
                  "sysburnaddr", "cp_syshead_biname", "cp_sys_biname", "cp_sysburnaddr", "cp_sysskip",
                  "opt_storage_list", "ap_flash_spec_images", "cp_flash_spec_images", "flexlist", "pkgflag",
                  "arg_pkg_path_val", "headpath", "bodypath"});
  return args;
}

// A builder on the host's record: the entries take their paths through the record's working
// fields, which then hold the last entry's paths, in the host's record as well.
template <class Build>
auto BuildFromHost(py::handle host, Build build) {
  Args args = BuilderFields(host);
  // These snapshots are taken before the build, to tell afterwards whether the paths moved.
  const std::string headpath = args.headpath;
  const std::string bodypath = args.bodypath;
  // The result must be default-constructible, since it is assigned inside the scope that holds the
  // core.
  decltype(build(args)) result;
  {
    CoreCall core;
    result = build(args);
  }
  // If either path changed, both are written: headpath going from a to b with bodypath c unchanged
  // still sets bodypath to c on the host.
  if (args.headpath != headpath || args.bodypath != bodypath) {
    py::setattr(host, "headpath", py::str(args.headpath));
    py::setattr(host, "bodypath", py::str(args.bodypath));
  }
  return result;
}

}  // namespace

void BindImageTable(py::module_& module) {
  const auto released = ReleaseGil();
  module.def(
      "InitLoadImgInfo",
      [](py::handle args) { return BuildFromHost(args, [](Args& a) { return Table().InitLoadImgInfo(a); }); },
      py::arg("args"));
  module.def(
      "InitLdFlhSpecImgInfo",
      [](py::handle args) { return BuildFromHost(args, [](Args& a) { return Table().InitLdFlhSpecImgInfo(a); }); },
      py::arg("args"));
  module.def(
      "InitLdCPSpecImgInfo",
      [](py::handle args) { return BuildFromHost(args, [](Args& a) { return Table().InitLdCPSpecImgInfo(a); }); },
      py::arg("args"));
  module.def(
      "InitLdAPSpecImgInfo",
      [](py::handle args) { return BuildFromHost(args, [](Args& a) { return Table().InitLdAPSpecImgInfo(a); }); },
      py::arg("args"));
  module.def(
      "InitLdSubOSTImgInfoBack",
      [](py::handle args) {
        // The builder returns nothing, so returning 0 gives BuildFromHost a result type; the
        // Python function still returns None.
        BuildFromHost(args, [](Args& a) {
          Table().InitLdSubOSTImgInfoBack(a);
          return 0;
        });
      },
      py::arg("args"));
  module.def(
      "InitLdFlhSpecImgInfoBack",
      [](py::handle args) {
        BuildFromHost(args, [](Args& a) {
          Table().InitLdFlhSpecImgInfoBack(a);
          return 0;
        });
      },
      py::arg("args"));
  module.def(
      "InitPkgInfoForImg",
      [](py::handle host) {
        Args args;
        // Only the package fields are read, and, unlike the builders, no field is written back to
        // the host.
        ReadArgsFields(host, args, {"pkgflag", "arg_pkg_path_val", "headpath", "bodypath"});
        CoreCall core;
        Table().InitPkgInfoForImg(args);
      },
      py::arg("args"));
  // The record is accepted but not read.
  module.def("InitDldImgInfo", [](py::handle) { Table().InitDldImgInfo(); }, py::arg("args"), released);
  // The entry is taken by value and moved into the table; none(false) makes a None argument fail
  // conversion.
  module.def("AddImgInfo", [](ImageEntry info) { Table().AddImgInfo(std::move(info)); }, py::arg("info").none(false),
             released);

  module.def("GetImgInfoByIdx", [](int64_t idx) { return Table().GetImgInfoByIdx(idx); }, py::arg("idx"), released);
  module.def("GetFlexImgInfoByIdx", [](int64_t idx) { return Table().GetFlexImgInfoByIdx(idx); }, py::arg("idx"),
             released);
  module.def("GetImgInfoByType", [](const std::string& imgtype) { return Table().GetImgInfoByType(imgtype); },
             py::arg("imgtype"), released);
  module.def("GetFlexImgInfoByType", [](const std::string& imgtype) { return Table().GetFlexImgInfoByType(imgtype); },
             py::arg("imgtype"), released);
  module.def("GetGLImgInfoByType", [](const std::string& imgtype) { return Table().GetGLImgInfoByType(imgtype); },
             py::arg("imgtype"), released);
  module.def("GetIdxByImgInfo", [](const ImageInfo& imginfo) { return Table().GetIdxByImgInfo(imginfo); },
             py::arg("imginfo"), released);
  module.def("GetFlexIdxByImgInfo", [](const ImageInfo& imginfo) { return Table().GetFlexIdxByImgInfo(imginfo); },
             py::arg("imginfo"), released);
}

}  // namespace flash::binding
