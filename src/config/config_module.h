#pragma once
// The configuration module: its process-wide state (records, recorded top configuration
// file, remembered digest), the configuration paths, the digest that switches the parameter
// log, and the loading entry points that fill a parameter record.
#include <mutex>
#include <optional>
#include <string>

#include "common/args.h"
#include "common/whole_file.h"
#include "config/ini_document.h"
#include "config/records.h"
#include "common/pelisk.h"

namespace flash::config {

class ConfigModule {
 public:
  // `tool_folder` empty: the folder of the core library.
  explicit ConfigModule(std::string tool_folder = "");

  static constexpr const char* ModName = "Para";
  static constexpr const char* hisdigestname = "cfg.digest";

  // Paths.
  std::string GetPyExeScriptDir() const { return tool_folder_; }
  std::string GetPkgCfgFileAbsDir() const;
  std::optional<std::string> GetTopCfgFile() const;
  int SetTopCfgFile(const std::optional<std::string>& cfgfile);
  std::string GetImageAbsFile(const std::string& fname) const;
  std::string GetDefaultAbsFile(const std::string& fname) const;
  std::string GetDefaultCfgFile() const { return GetDefaultAbsFile("config.ini"); }

  // Digest of the configuration file and the parameter-log switch.
  std::optional<Bytes> GetHisDigest();
  Bytes GetCurDigest(const std::string& cfgfile);
  void UpdateNewDigest(const Bytes& digest);
  int ChkDgstTmLogNeed();

  // Reads the configuration file into the records; 0 or a result code.
  int LoadPara(Args& args);
  // A full load copied into `args` with the adjustments its users rely on. A failed load
  // leaves `args` as it was.
  int LoadParaToArgs(Args& args);
  // Only the flash sizes of [storage_cfg], into `args` and the flash windows.
  int PreLoadConstPara(Args& args);
  // Only [package_info], into the package record; a result code only when the file cannot
  // be used.
  std::optional<int> LoadPkgInfoTmp(const Args& args);

  void DumpPara() {}
  void DumpArgsPara(const Args& args);

  // The records as the last load left them. Loads must not overlap (the front end holds its
  // global lock around each); a load writes the records under LockRecords(), which readers
  // on other threads take as well.
  ConfigRecords& records() { return records_; }
  std::unique_lock<std::mutex> LockRecords() const { return std::unique_lock(records_mutex_); }
  const std::optional<Bytes>& hisdigesetval() const { return hisdigesetval_; }

  pelisk::Logger& Log();

  // Every file the module reads goes through `reader` (ReadWholeFile until replaced), so a
  // test can act at the very moment a read ends.
  void SetFileReader(IniDocument::FileReader reader) { read_file_ = std::move(reader); }

 private:
  // A configuration file as one read gave it: its bytes and the document parsed from them.
  struct ConfigFile {
    Bytes content;
    IniDocument conf;
  };

  // Chooses the file to load by `args.cfgfile`; 0 or a result code.
  int ChooseCfgFile(const Args& args, std::string& cfgfile);
  // Reads and parses the configuration file once; nullopt (after the read-error line) when it
  // cannot be read.
  std::optional<ConfigFile> ReadConfigFile(const std::string& cfgfile);
  // The whole content of a file, nullopt when it cannot be read.
  std::optional<Bytes> ReadableContent(const std::string& path);
  void DecideParaLog(const Bytes& curdigest);

  pelisk::LogMgr tLogMgr;
  const std::string tool_folder_;
  IniDocument::FileReader read_file_ = ReadWholeFile;
  mutable std::mutex top_mutex_;
  std::optional<std::string> TopCfgFile;
  std::optional<Bytes> hisdigesetval_;
  mutable std::mutex records_mutex_;
  ConfigRecords records_;
};

// The process-wide module (what the Settwyn deliverable exposes).
ConfigModule& Settwyn();

// Renders bytes as b'\x01\xab'.
std::string trans(const Bytes& bytes);

}  // namespace flash::config
