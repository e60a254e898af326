#pragma once
// Reads the sections of one parsed configuration file into the module's records, key by key,
// with each key's absent value, bad value, clamps and checks.
#include <string>

#include "config/config_module.h"
#include "config/ini_document.h"
#include "config/records.h"

namespace flash::config {

class SectionReader {
 public:
  SectionReader(const IniDocument& doc, ConfigModule& module, ConfigRecords& records);

  // The line table; 0, or LineParaPortCorruptError for a port configured twice, in which case
  // the line table keeps what it held.
  int ReadLines();
  void ReadBaudRates();
  void ReadStorage();
  void ReadPackage();
  void ReadSecurity();
  void ReadImages();
  void ReadControl();
  void ReadControlAndTest();
  void ReadPortFilter();
  void ReadFlexFiles();

  // The [package_info] keys up to the argument list (shared with the package pre-read).
  void ReadPackageKeys();

 private:
  bool Has(const std::string& section, const std::string& key) const { return doc_.HasOption(section, key); }
  int64_t Int(const std::string& section, const std::string& key, int64_t bad) const;
  int64_t Bool(const std::string& section, const std::string& key, int64_t bad) const;
  int64_t Hex(const std::string& section, const std::string& key, int64_t bad) const;
  std::string Text(const std::string& section, const std::string& key, const std::string& bad) const;
  // Present: the key read; absent: `absent`.
  int64_t IntOr(const std::string& section, const std::string& key, int64_t bad, int64_t absent) const;
  int64_t BoolOr(const std::string& section, const std::string& key, int64_t bad, int64_t absent) const;
  std::string TextOr(const std::string& section, const std::string& key, const std::string& bad,
                     const std::string& absent) const;
  void ReadImage(const std::string& section, const char* kind, std::optional<std::string>& head,
                 std::optional<std::string>& body, std::optional<int64_t>& skip, std::optional<int64_t>& burnaddr,
                 const std::string& path_key, const std::string& skip_key);
  int64_t Clamped(const std::string& key, int64_t absent, int64_t low, int64_t high, int64_t high_replacement);
  void ReadAtReset();
  void ReadRomVersion();

  const IniDocument& doc_;
  ConfigModule& module_;
  ConfigRecords& records_;
  pelisk::Logger& log_;
};

// The numbers n of the options "<prefix><n><suffix>" that a section holds (n in decimal
// without leading zeros), ascending.
std::vector<uint64_t> NumberedOptions(const IniDocument& doc, const std::string& section, const std::string& prefix,
                                      const std::string& suffix);

// Splits at every blank: two blanks in a row give an empty name, "" gives one empty name.
TextList SplitAtBlanks(const std::string& text);
// Non-overlapping, case-sensitive occurrences.
size_t CountOccurrences(const std::string& text, const std::string& word);

}  // namespace flash::config
