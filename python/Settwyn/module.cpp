/*
 * Builds the Python module Settwyn over the configuration object returned by Settwyn(). It binds
 * an INI document class with two exception types, the configuration record classes, the records
 * themselves as module attributes, path and digest helpers, and the loading entry points. Every
 * load reads the file to load from the host's args object and runs the core with the GIL released
 * through CoreCall. Only on success does it write chosen results back to that object, once the GIL
 * is held again. State a load rebinds is served through module __getattr__ as fresh copies.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/args_conversion.h"
#include "common/core_call.h"
#include "common/host_object.h"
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
using flash::binding::CoreCall;
using flash::binding::PathArg;
using flash::binding::ReleaseGil;

namespace {

// The loading entry points write the module's own records under the module's record lock,
// which every read of a record attribute takes as well (with the GIL released): a host thread
// never reads a record half written by a load on another thread.
flash::binding::RecordLock RecordsLock() {
  // Each call makes a new callable that looks up Settwyn() only when a record attribute is read,
  // so nothing about that object is captured at bind time.
  return [] { return Settwyn().LockRecords(); };
}

// The loads read only the file to load of the host's record: whatever its other fields hold
// (a text where a number goes, a list of another kind), they are overwritten or left alone.
Args LoadInput(py::handle host) {
  Args args;
  // Only cfgfile is read from the host, so a stray value in any other field cannot make the
  // conversion fail before the load starts.
  flash::binding::ReadArgsFields(host, args, {"cfgfile"});
  return args;
}

// Runs `load` on the host's record without the GIL: its file in, and on success the fields of
// `groups` back.
template <class Load>
int WithHostRecord(py::handle host, unsigned groups, Load load) {
  // The load runs inside its own block so that CoreCall ends, and the GIL is back, before
  // WriteArgs sets attributes on the host. A nonzero result leaves the host untouched and is
  // returned as is.
  Args args = LoadInput(host);
  int ret = 0;
  {
    CoreCall core;
    ret = load(args);
  }
  if (ret == 0) flash::binding::WriteArgs(host, args, groups, true);
  return ret;
}

// Maps each value alternative to its Python type: an int64_t gives int, a double gives float, and
// a string gives str. Any other alternative, such as std::monostate, gives None.
py::object ToPython(const OptValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return py::int_(*number);
  if (const auto* real = std::get_if<double>(&value)) return py::float_(*real);
  if (const auto* text = std::get_if<std::string>(&value)) return py::str(*text);
  return py::none();
}

py::bytes ToPythonBytes(const flash::Bytes& bytes) {
  // Copies bytes.size() bytes into a new bytes object; an empty vector gives an empty bytes.
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The module's records as module attributes: the very objects every load writes in place,
// so a host sees each load's values without fetching them again.
void BindSectionRecords(py::module_& module) {
  namespace config = flash::config;
  using flash::binding::BindRecord;
  BindRecord<config::Tconfig>(module, "Tconfig", RecordsLock());
  BindRecord<config::StorageCfg>(module, "StorageCfg", RecordsLock());
  BindRecord<config::PackageInfo>(module, "PackageInfo", RecordsLock())
      .def("valid_exe", &config::PackageInfo::valid_exe)
      .def("valid_pkg", &config::PackageInfo::valid_pkg);
  BindRecord<config::TSecurity>(module, "TSecurity", RecordsLock());
  BindRecord<config::TAgimg>(module, "TAgimg", RecordsLock());
  BindRecord<config::TBlimg>(module, "TBlimg", RecordsLock());
  BindRecord<config::TSysimg>(module, "TSysimg", RecordsLock());
  BindRecord<config::TCPSysimg>(module, "TCPSysimg", RecordsLock());
  BindRecord<config::TControl>(module, "TControl", RecordsLock());
  BindRecord<config::TPreLoadPara>(module, "TPreLoadPara", RecordsLock());

  config::ConfigRecords& records = Settwyn().records();
  // With the reference policy, Python never owns or frees these objects, which live inside
  // Settwyn().records().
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

  // State that a load or SetTopCfgFile rebinds is read at each access, as a copy (the line
  // table is a class that other modules share, so it is handed out as a copy too).
  module.def("__getattr__", [](const std::string& name) -> py::object {
    // Python calls a module-level __getattr__ only for names missing from the module's dictionary,
    // so these four names are resolved afresh at each access. The copied helper reads under
    // CoreCall and the record lock and returns the value by copy. The copy is therefore complete
    // before the lock is dropped and the GIL comes back.
    const auto copied = [](auto read) {
      CoreCall core;
      const auto reading = Settwyn().LockRecords();
      return read(Settwyn().records());
    };
    // TopCfgFile takes only CoreCall, not the record lock, and gives None when GetTopCfgFile
    // returns no value.
    if (name == "TopCfgFile") {
      std::optional<std::string> top;
      {
        CoreCall core;
        top = Settwyn().GetTopCfgFile();
      }
      return top ? py::object(flash::binding::ToPyPath(*top)) : py::none();
    }
    if (name == "hisdigesetval") {
      // The lambda ignores the records passed in and reads hisdigesetval from Settwyn() directly,
      // still under the lock; an empty value gives None.
      const auto digest = copied([](auto&) { return Settwyn().hisdigesetval(); });
      return digest ? py::object(ToPythonBytes(*digest)) : py::none();
    }
    if (name == "flexflist") return py::cast(copied([](auto& records) { return records.flexflist; }));
    if (name == "lineconfig") return py::cast(copied([](auto& records) { return records.lineconfig; }));
    // Any other name raises AttributeError, as a missing module attribute normally would.
    throw py::attribute_error("module 'Settwyn' has no attribute '" + name + "'");
  });
  flash::binding::ListLiveNames(module, {"TopCfgFile", "hisdigesetval", "flexflist", "lineconfig"});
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
      .def_static(
          "ReadFile", [](const PathArg& path) { return IniDocument::ReadFile(path.value); }, py::arg("path"), ReleaseGil())
      .def("has_section", &IniDocument::HasSection)
      .def("has_option", &IniDocument::HasOption)
      .def("get", &IniDocument::Get)
      .def("sections", &IniDocument::Sections)
      .def("options", &IniDocument::OptionNames);
  // IniReadError becomes a Python subclass of ValueError and IniValueError one of KeyError, so
  // hosts catching those built-in types also catch these.
  py::register_exception<flash::config::IniReadError>(module, "IniReadError", PyExc_ValueError);
  py::register_exception<flash::config::IniValueError>(module, "IniValueError", PyExc_KeyError);

  BindSectionRecords(module);
  module.attr("ModName") = ConfigModule::ModName;
  module.attr("hisdigestname") = ConfigModule::hisdigestname;

  // Paths cross in the file system's encoding (str, bytes or os.PathLike in; str out).
  module.def("GetPyExeScriptDir", [] { return PathArg{Settwyn().GetPyExeScriptDir()}; }, ReleaseGil());
  module.def(
      "GetTopCfgFile",
      [] {
        const auto top = Settwyn().GetTopCfgFile();
        return top ? std::optional<PathArg>(PathArg{*top}) : std::nullopt;
      },
      ReleaseGil());
  module.def(
      "SetTopCfgFile",
      [](const std::optional<PathArg>& cfgfile) {
        // None reaches SetTopCfgFile as an empty optional, while a path arrives as its converted
        // string; the result is returned as is.
        return Settwyn().SetTopCfgFile(cfgfile ? std::optional<std::string>(cfgfile->value) : std::nullopt);
      },
      py::arg("cfgfile"), ReleaseGil());
  module.def("GetPkgCfgFileAbsDir", [] { return PathArg{Settwyn().GetPkgCfgFileAbsDir()}; }, ReleaseGil());
  module.def(
      "GetImageAbsFile", [](const PathArg& fname) { return PathArg{Settwyn().GetImageAbsFile(fname.value)}; },
      py::arg("fname"), ReleaseGil());
  module.def(
      "GetDefaultAbsFile", [](const PathArg& fname) { return PathArg{Settwyn().GetDefaultAbsFile(fname.value)}; },
      py::arg("fname"), ReleaseGil());
  module.def("GetDefaultCfgFile", [] { return PathArg{Settwyn().GetDefaultCfgFile()}; }, ReleaseGil());
  module.def(
      "CfgGetOpt",
      [](const IniDocument& cfg, const std::string& section, const std::string& option, py::object default_value,
         const std::string& datatype) {
        // Read with no default: a failed read gives the caller's own object back unchanged.
        OptValue value;
        {
          CoreCall core;
          // The core read gets std::monostate as its default, which is how a failed read is told
          // apart from any real value.
          value = flash::config::CfgGetOpt(cfg, section, option, std::monostate{}, datatype, Settwyn().Log());
        }
        // The conversion to a Python object happens after CoreCall has ended, since building one
        // needs the GIL.
        return std::holds_alternative<std::monostate>(value) ? default_value : ToPython(value);
      },
      py::arg("cfg"), py::arg("section"), py::arg("option"), py::arg("default"), py::arg("datatype"));
  module.def("GetHisDigest", []() -> py::object {
    std::optional<flash::Bytes> digest;
    {
      CoreCall core;
      digest = Settwyn().GetHisDigest();
    }
    // Gives None when GetHisDigest returns no value, and otherwise the digest as bytes.
    return digest ? py::object(ToPythonBytes(*digest)) : py::none();
  });
  module.def(
      "GetCurDigest",
      [](const PathArg& cfgfile) {
        flash::Bytes digest;
        {
          CoreCall core;
          digest = Settwyn().GetCurDigest(cfgfile.value);
        }
        return ToPythonBytes(digest);
      },
      py::arg("cfgfile"));
  module.def(
      "UpdateNewDigest",
      [](const py::bytes& digest) {
        // The bytes are copied into a std::string while the GIL is held, and CoreCall begins only
        // once the Python object is no longer touched.
        const std::string raw = digest;
        CoreCall core;
        Settwyn().UpdateNewDigest(flash::Bytes(raw.begin(), raw.end()));
      },
      py::arg("digest"));
  module.def("ChkDgstTmLogNeed", [] { return Settwyn().ChkDgstTmLogNeed(); },
             ReleaseGil());
  module.def("trans", [](const py::bytes& data) {
    const std::string raw = data;
    return flash::config::trans(flash::Bytes(raw.begin(), raw.end()));
  });

  module.def(
      "LoadPara",
      [](py::handle args) {
        // On success only curdigest is written back to the host and its other fields are left as
        // they were; a nonzero result writes nothing.
        Args record = LoadInput(args);
        int ret = 0;
        {
          CoreCall core;
          ret = Settwyn().LoadPara(record);
        }
        if (ret == 0) {
          py::setattr(args, "curdigest", ToPythonBytes(*record.curdigest));
        }
        return ret;
      },
      py::arg("args"));
  module.def(
      "LoadParaToArgs",
      [](py::handle args) {
        // On success the fields of the kLoadedField group are written back through WithHostRecord.
        return WithHostRecord(args, flash::kLoadedField, [](Args& record) { return Settwyn().LoadParaToArgs(record); });
      },
      py::arg("args"));
  module.def(
      "PreLoadConstPara",
      [](py::handle args) {
        Args record = LoadInput(args);
        int ret = 0;
        {
          CoreCall core;
          ret = Settwyn().PreLoadConstPara(record);
        }
        if (ret == 0) {
          // Only the two flash sizes are written back, as Python ints, and only when the load
          // returns 0.
          py::setattr(args, "ap_flash_size", py::int_(record.ap_flash_size));
          py::setattr(args, "cp_flash_size", py::int_(record.cp_flash_size));
        }
        return ret;
      },
      py::arg("args"));
  module.def(
      "LoadPkgInfoTmp",
      [](py::handle args) {
        // Nothing is written back to the host; only the result of LoadPkgInfoTmp is returned.
        Args record = LoadInput(args);
        CoreCall core;
        return Settwyn().LoadPkgInfoTmp(record);
      },
      py::arg("args"));
  module.def(
      "DumpArgsPara",
      [](py::handle args) {
        // Unlike the loads, this reads every field of the host with ReadArgs rather than only
        // cfgfile.
        Args record;
        flash::binding::ReadArgs(args, record);
        CoreCall core;
        Settwyn().DumpArgsPara(record);
      },
      py::arg("args"));
  module.def("DumpPara", [] {});
  // Called last, after every class and function of the module is bound.
  flash::binding::RefuseNoneAsSelf();
}
