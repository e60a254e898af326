#pragma once
// The configuration file's INI dialect: sections in file order, options with lower-cased
// names, a DEFAULT section seen by every other section, continuation lines and %-references
// expanded when a value is read. Strict: a section or option given twice, an option before
// the first section, or a line that is nothing of these fails the whole read.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace flash::config {

// The document cannot be read at all (the read fails as a whole).
class IniReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value cannot be looked up or expanded; the document stays usable.
class IniValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniDocument {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;  // name (lower case), raw value
  // Reads a whole file as ReadWholeFile does.
  using FileReader = std::function<std::optional<Bytes>(const std::string& path, std::string* why, size_t max_size)>;

  // Parses UTF-8 text; throws IniReadError.
  static IniDocument Parse(std::string_view text);
  static IniDocument ParseContent(const Bytes& content);
  // The bytes of a configuration file, read whole with `read`; a file that cannot be opened or
  // read (a folder, no permission, more than a megabyte) throws IniReadError, so it is never
  // taken for an empty document.
  static Bytes ReadFileContent(const std::string& path, const FileReader& read);
  // Reads and parses a file; throws IniReadError.
  static IniDocument ReadFile(const std::string& path);

  // Exact name; DEFAULT never counts.
  bool HasSection(const std::string& section) const;
  // The section exists and holds the option itself or through DEFAULT (name without case).
  bool HasOption(const std::string& section, const std::string& option) const;
  // The expanded value; throws IniValueError for a missing section or option, for a
  // reference that cannot be expanded and for a value that expands beyond a few megabytes.
  std::string Get(const std::string& section, const std::string& option) const;

  std::vector<std::string> Sections() const;
  // The section's own option names, then the DEFAULT ones it does not override.
  std::vector<std::string> OptionNames(const std::string& section) const;

 private:
  class Builder;
  // DEFAULT's place where a section's position is asked for.
  static constexpr size_t kDefaults = SIZE_MAX;
  // An option by its section's position and its lower-case name.
  struct OptionKey {
    size_t section;
    std::string name;
    bool operator==(const OptionKey&) const = default;
  };
  struct OptionKeyHash {
    size_t operator()(const OptionKey& key) const;
  };

  std::optional<size_t> FindSection(const std::string& section) const;
  // The option's raw value in the section or else in DEFAULT; nullptr when neither holds it.
  const std::string* FindRaw(size_t section, const std::string& lowered) const;
  const std::string* FindOwn(size_t section, const std::string& lowered) const;
  void Expand(size_t section, const std::string& option, std::string_view rest, std::string& out, int depth,
              size_t& references) const;

  std::vector<std::pair<std::string, Options>> sections_;
  Options defaults_;
  // Positions by name, so that every lookup takes the same time however many sections and
  // options a file has.
  std::unordered_map<std::string, size_t> section_positions_;
  std::unordered_map<OptionKey, size_t, OptionKeyHash> option_positions_;
};

// Option names are compared in lower case, by the same rule as the reader stores them.
std::string LowerOptionName(std::string_view name);

}  // namespace flash::config
