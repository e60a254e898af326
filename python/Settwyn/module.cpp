#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/args_conversion.h"
#include "common/log_binding.h"
#include "common/module_support.h"
#include "common/record_binding.h"
#include "config/config_module.h"
#include "config/ini_document.h"
#include "config/option_reader.h"

namespace py = pybind11;
using flash::Args;
using flash::config::ConfigModule;
using flash::config::IniDocument;
using flash::config::OptValue;
using flash::config::Settwyn;

namespace {

// The loading entry points write the module's own records, which hosts read as live module
// attributes under the GIL: they keep the GIL while they run, so a host thread never reads a
// record half written by a load on another thread. A load reads one small file.

// The loads read only the file to load of the host's record: whatever its other fields hold
// (a text where a number goes, a list of another kind), they are overwritten or left alone.
Args LoadInput(py::handle host) {
  Args args;
  flash::binding::ReadArgsFields(host, args, {"cfgfile"});
  return args;
}

// Runs `load` on the host's record: its file in, and on success the fields of `groups` back.
template <class Load>
int WithHostRecord(py::handle host, unsigned groups, Load load) {
  Args args = LoadInput(host);
  const int ret = load(args);
  if (ret == 0) flash::binding::WriteArgs(host, args, groups, true);
  return ret;
}

py::object ToPython(const OptValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return py::int_(*number);
  if (const auto* real = std::get_if<double>(&value)) return py::float_(*real);
  if (const auto* text = std::get_if<std::string>(&value)) return py::str(*text);
  return py::none();
}

py::bytes ToPythonBytes(const flash::Bytes& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The module's records as module attributes: the very objects every load writes in place,
// so a host sees each load's values without fetching them again.
void BindSectionRecords(py::module_& module) {
  namespace config = flash::config;
  using flash::binding::BindRecord;
  BindRecord<config::Tconfig>(module, "Tconfig");
  BindRecord<config::StorageCfg>(module, "StorageCfg");
  BindRecord<config::PackageInfo>(module, "PackageInfo")
      .def("valid_exe", &config::PackageInfo::valid_exe)
      .def("valid_pkg", &config::PackageInfo::valid_pkg);
  BindRecord<config::TSecurity>(module, "TSecurity");
  BindRecord<config::TAgimg>(module, "TAgimg");
  BindRecord<config::TBlimg>(module, "TBlimg");
  BindRecord<config::TSysimg>(module, "TSysimg");
  BindRecord<config::TCPSysimg>(module, "TCPSysimg");
  BindRecord<config::TControl>(module, "TControl");
  BindRecord<config::TPreLoadPara>(module, "TPreLoadPara");

  config::ConfigRecords& records = Settwyn().records();
  const auto live = [&](const char* name, auto& record) {
    module.attr(name) = py::cast(&record, py::return_value_policy::reference);
  };
  live("config", records.config);
  live("storage_cfg", records.storage_cfg);
  live("package_info", records.package_info);
  live("security", records.security);
  live("agimg", records.agimg);
  live("blimg", records.blimg);
  live("sysimg", records.sysimg);
  live("cp_sysimg", records.cp_sysimg);
  live("control", records.control);
  live("lineconfig", records.lineconfig);

  // State that a load or SetTopCfgFile rebinds is read at each access.
  module.def("__getattr__", [](const std::string& name) -> py::object {
    if (name == "TopCfgFile") return py::cast(Settwyn().GetTopCfgFile());
    if (name == "hisdigesetval") {
      const auto& digest = Settwyn().hisdigesetval();
      return digest ? py::object(ToPythonBytes(*digest)) : py::none();
    }
    if (name == "flexflist") return py::cast(Settwyn().records().flexflist);
    throw py::attribute_error("module 'Settwyn' has no attribute '" + name + "'");
  });
}

}  // namespace

PYBIND11_MODULE(Settwyn, module) {
  module.doc() = "Settwyn module of the flash download tool";
  flash::binding::RegisterExceptionTranslators();
  flash::binding::AddTarvelConstants(module);
  flash::binding::AddLogMgr(module);
  flash::binding::RegisterRecordTypes(module);

  py::class_<IniDocument>(module, "IniDocument")
      .def_static("Parse", &IniDocument::Parse, py::arg("text"))
      .def_static("ReadFile", &IniDocument::ReadFile, py::arg("path"))
      .def("has_section", &IniDocument::HasSection)
      .def("has_option", &IniDocument::HasOption)
      .def("get", &IniDocument::Get)
      .def("sections", &IniDocument::Sections)
      .def("options", &IniDocument::OptionNames);
  py::register_exception<flash::config::IniReadError>(module, "IniReadError", PyExc_ValueError);
  py::register_exception<flash::config::IniValueError>(module, "IniValueError", PyExc_KeyError);

  BindSectionRecords(module);
  module.attr("ModName") = ConfigModule::ModName;
  module.attr("hisdigestname") = ConfigModule::hisdigestname;

  module.def("GetPyExeScriptDir", [] { return Settwyn().GetPyExeScriptDir(); });
  module.def("GetTopCfgFile", [] { return Settwyn().GetTopCfgFile(); });
  module.def("SetTopCfgFile", [](std::optional<std::string> cfgfile) { return Settwyn().SetTopCfgFile(cfgfile); },
             py::arg("cfgfile"));
  module.def("GetPkgCfgFileAbsDir", [] { return Settwyn().GetPkgCfgFileAbsDir(); });
  module.def("GetImageAbsFile", [](const std::string& fname) { return Settwyn().GetImageAbsFile(fname); });
  module.def("GetDefaultAbsFile", [](const std::string& fname) { return Settwyn().GetDefaultAbsFile(fname); });
  module.def("GetDefaultCfgFile", [] { return Settwyn().GetDefaultCfgFile(); });
  module.def(
      "CfgGetOpt",
      [](const IniDocument& cfg, const std::string& section, const std::string& option, py::object default_value,
         const std::string& datatype) {
        // Read with no default: a failed read gives the caller's own object back unchanged.
        const OptValue value = flash::config::CfgGetOpt(cfg, section, option, std::monostate{}, datatype,
                                                        Settwyn().Log());
        return std::holds_alternative<std::monostate>(value) ? default_value : ToPython(value);
      },
      py::arg("cfg"), py::arg("section"), py::arg("option"), py::arg("default"), py::arg("datatype"));
  module.def("GetHisDigest", []() -> py::object {
    std::optional<flash::Bytes> digest;
    {
      py::gil_scoped_release release;
      digest = Settwyn().GetHisDigest();
    }
    return digest ? py::object(ToPythonBytes(*digest)) : py::none();
  });
  module.def(
      "GetCurDigest",
      [](const std::string& cfgfile) {
        flash::Bytes digest;
        {
          py::gil_scoped_release release;
          digest = Settwyn().GetCurDigest(cfgfile);
        }
        return ToPythonBytes(digest);
      },
      py::arg("cfgfile"));
  module.def(
      "UpdateNewDigest",
      [](const py::bytes& digest) {
        const std::string raw = digest;
        py::gil_scoped_release release;
        Settwyn().UpdateNewDigest(flash::Bytes(raw.begin(), raw.end()));
      },
      py::arg("digest"));
  module.def("ChkDgstTmLogNeed", [] { return Settwyn().ChkDgstTmLogNeed(); },
             py::call_guard<py::gil_scoped_release>());
  module.def("trans", [](const py::bytes& data) {
    const std::string raw = data;
    return flash::config::trans(flash::Bytes(raw.begin(), raw.end()));
  });

  module.def(
      "LoadPara",
      [](py::handle args) {
        Args record = LoadInput(args);
        const int ret = Settwyn().LoadPara(record);
        if (ret == 0) {
          py::setattr(args, "curdigest", ToPythonBytes(*record.curdigest));
        }
        return ret;
      },
      py::arg("args"));
  module.def(
      "LoadParaToArgs",
      [](py::handle args) {
        return WithHostRecord(args, flash::kLoadedField, [](Args& record) { return Settwyn().LoadParaToArgs(record); });
      },
      py::arg("args"));
  module.def(
      "PreLoadConstPara",
      [](py::handle args) {
        Args record = LoadInput(args);
        const int ret = Settwyn().PreLoadConstPara(record);
        if (ret == 0) {
          py::setattr(args, "ap_flash_size", py::int_(record.ap_flash_size));
          py::setattr(args, "cp_flash_size", py::int_(record.cp_flash_size));
        }
        return ret;
      },
      py::arg("args"));
  module.def(
      "LoadPkgInfoTmp",
      [](py::handle args) {
        Args record = LoadInput(args);
        return Settwyn().LoadPkgInfoTmp(record);
      },
      py::arg("args"));
  module.def(
      "DumpArgsPara",
      [](py::handle args) {
        Args record;
        flash::binding::ReadArgs(args, record);
        Settwyn().DumpArgsPara(record);
      },
      py::arg("args"));
  module.def("DumpPara", [] {});
}
