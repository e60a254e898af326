#include "config/ini_document.h"

#include <set>
#include <sstream>

#include "common/format.h"
#include "common/whole_file.h"
#include "config/unicode_text.h"

namespace flash::config {

namespace {

constexpr int kMaxExpansionDepth = 10;
// Far beyond any real value or file, and far below what a few nested references can build:
// each reference may repeat the one below it, so ten levels can ask for gigabytes.
constexpr size_t kMaxExpandedSize = size_t(4) << 20;
constexpr size_t kMaxReferences = 10000;
constexpr size_t kMaxFileSize = size_t(1) << 20;
constexpr std::string_view kDefaultSection = "DEFAULT";

// Lines end at LF, CR LF or a lone CR.
std::vector<std::u32string_view> SplitLines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\n' && text[i] != U'\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct PendingOption {
  std::vector<std::u32string> lines;
};

// Builds one document line by line.
class Parser {
 public:
  explicit Parser(IniDocument::Options* defaults) : defaults_(defaults) {}

  void Line(std::u32string_view line, size_t number) {
    const std::u32string_view stripped = Strip(line);
    const bool comment = !stripped.empty() && (stripped[0] == U'#' || stripped[0] == U';');
    if (stripped.empty() || comment) {
      // A blank line belongs to an open value (its end is trimmed later); a comment does not.
      if (!comment && current_ != nullptr && option_ != nullptr) option_->lines.emplace_back();
      return;
    }
    size_t indent = 0;
    while (IsSpace(line[indent])) ++indent;
    if (current_ != nullptr && option_ != nullptr && indent > indent_) {
      option_->lines.emplace_back(stripped);
      return;
    }
    indent_ = indent;
    if (IsHeader(stripped)) {
      Header(stripped, number);
    } else if (current_ == nullptr) {
      Fail(number, "option outside any section");
    } else {
      OptionLine(stripped, number);
    }
  }

  std::vector<std::pair<std::string, IniDocument::Options>> Finish() {
    std::vector<std::pair<std::string, IniDocument::Options>> sections;
    Join(*defaults_, default_pending_);
    for (auto& [name, section] : sections_) {
      IniDocument::Options options;
      Join(options, section);
      sections.emplace_back(name, std::move(options));
    }
    return sections;
  }

 private:
  using PendingSection = std::vector<std::pair<std::string, PendingOption>>;

  // "[" then a name of at least one character and "]". The name ends at the first "]" after
  // its first character; anything after that "]" is ignored.
  static bool IsHeader(std::u32string_view line) {
    return line.size() >= 3 && line[0] == U'[' && line.find(U']', 2) != std::u32string_view::npos;
  }

  void Header(std::u32string_view line, size_t number) {
    const std::string name = EncodeUtf8(line.substr(1, line.find(U']', 2) - 1));
    option_ = nullptr;
    if (name == kDefaultSection) {
      current_ = &default_pending_;
      section_name_ = name;
      return;
    }
    for (auto& [existing, section] : sections_) {
      if (existing == name) Fail(number, "section [" + name + "] given twice");
    }
    sections_.emplace_back(name, PendingSection{});
    current_ = &sections_.back().second;
    section_name_ = name;
  }

  void OptionLine(std::u32string_view line, size_t number) {
    const size_t delimiter = line.find_first_of(U"=:");
    if (delimiter == std::u32string_view::npos) Fail(number, "line is no section, option or comment");
    const std::u32string_view raw_name = RStrip(line.substr(0, delimiter));
    if (raw_name.empty()) Fail(number, "option without a name");
    const std::string name = EncodeUtf8(Lower(raw_name));
    if (!added_.insert({section_name_, name}).second) {
      Fail(number, "option '" + name + "' given twice in [" + section_name_ + "]");
    }
    current_->emplace_back(name, PendingOption{{std::u32string(Strip(line.substr(delimiter + 1)))}});
    option_ = &current_->back().second;
  }

  static void Join(IniDocument::Options& out, PendingSection& section) {
    for (auto& [name, pending] : section) {
      std::u32string value;
      for (size_t i = 0; i < pending.lines.size(); ++i) {
        if (i > 0) value.push_back(U'\n');
        value += pending.lines[i];
      }
      out.emplace_back(name, EncodeUtf8(RStrip(value)));
    }
  }

  [[noreturn]] static void Fail(size_t number, const std::string& what) {
    throw IniReadError(Format("line %zu: %s", number, what.c_str()));
  }

  IniDocument::Options* defaults_;
  PendingSection default_pending_;
  // A deque-like list: sections are only appended, and pointers into the last one are kept.
  std::vector<std::pair<std::string, PendingSection>> sections_;
  PendingSection* current_ = nullptr;
  PendingOption* option_ = nullptr;
  std::string section_name_;
  std::set<std::pair<std::string, std::string>> added_;
  size_t indent_ = 0;
};

}  // namespace

std::string LowerOptionName(std::string_view name) {
  return EncodeUtf8(Lower(DecodeUtf8(name)));
}

IniDocument IniDocument::Parse(std::string_view text) {
  std::u32string decoded;
  try {
    decoded = DecodeUtf8(text);
  } catch (const std::invalid_argument& error) {
    throw IniReadError(error.what());
  }
  IniDocument document;
  Parser parser(&document.defaults_);
  const auto lines = SplitLines(decoded);
  for (size_t i = 0; i < lines.size(); ++i) parser.Line(lines[i], i + 1);
  document.sections_ = parser.Finish();
  return document;
}

IniDocument IniDocument::ParseContent(const Bytes& content) {
  return Parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

Bytes IniDocument::ReadFileContent(const std::string& path, const FileReader& read) {
  std::string why;
  std::optional<Bytes> bytes;
  try {
    bytes = read(path, &why, kMaxFileSize);
  } catch (const FileReadError& error) {
    throw IniReadError(error.what());
  }
  if (!bytes) throw IniReadError(why);
  return std::move(*bytes);
}

IniDocument IniDocument::ReadFile(const std::string& path) {
  return ParseContent(ReadFileContent(path, ReadWholeFile));
}

bool IniDocument::HasSection(const std::string& section) const { return FindSection(section) != nullptr; }

bool IniDocument::HasOption(const std::string& section, const std::string& option) const {
  const Options* own = FindSection(section);
  return own != nullptr && FindRaw(*own, LowerOptionName(option)) != nullptr;
}

std::string IniDocument::Get(const std::string& section, const std::string& option) const {
  const Options* own = FindSection(section);
  if (own == nullptr) throw IniValueError("no section [" + section + "]");
  const std::string lowered = LowerOptionName(option);
  const std::string* raw = FindRaw(*own, lowered);
  if (raw == nullptr) throw IniValueError("no option '" + lowered + "' in [" + section + "]");
  std::string value;
  size_t references = 0;
  Expand(*own, lowered, *raw, value, 1, references);
  return value;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const auto& [name, options] : sections_) names.push_back(name);
  return names;
}

std::vector<std::string> IniDocument::OptionNames(const std::string& section) const {
  std::vector<std::string> names;
  const Options* own = FindSection(section);
  if (own == nullptr) return names;
  for (const auto& [name, value] : *own) names.push_back(name);
  for (const auto& [name, value] : defaults_) {
    bool overridden = false;
    for (const auto& [own_name, own_value] : *own) overridden = overridden || own_name == name;
    if (!overridden) names.push_back(name);
  }
  return names;
}

const IniDocument::Options* IniDocument::FindSection(const std::string& section) const {
  for (const auto& [name, options] : sections_) {
    if (name == section) return &options;
  }
  return nullptr;
}

const std::string* IniDocument::FindRaw(const Options& own, const std::string& lowered) const {
  for (const auto& [name, value] : own) {
    if (name == lowered) return &value;
  }
  for (const auto& [name, value] : defaults_) {
    if (name == lowered) return &value;
  }
  return nullptr;
}

// "%%" is one "%", "%(name)s" the named option's value of the same section (or DEFAULT),
// itself expanded, at most ten levels deep, to at most kMaxExpandedSize bytes through at most
// kMaxReferences references.
void IniDocument::Expand(const Options& own, const std::string& option, std::string_view rest, std::string& out,
                         int depth, size_t& references) const {
  if (depth > kMaxExpansionDepth) throw IniValueError("'" + option + "': references nested too deep");
  const auto append = [&](std::string_view text) {
    if (out.size() + text.size() > kMaxExpandedSize) {
      throw IniValueError(Format("'%s': expands to more than %zu bytes", option.c_str(), kMaxExpandedSize));
    }
    out += text;
  };
  while (!rest.empty()) {
    const size_t percent = rest.find('%');
    if (percent == std::string_view::npos) {
      append(rest);
      return;
    }
    append(rest.substr(0, percent));
    rest.remove_prefix(percent);
    if (rest.substr(0, 2) == "%%") {
      append("%");
      rest.remove_prefix(2);
      continue;
    }
    const size_t close = rest.find(')');
    if (rest.substr(0, 2) != "%(" || close == std::string_view::npos || close == 2 ||
        rest.substr(close, 2) != ")s") {
      throw IniValueError("'" + option + "': bad % reference in '" + std::string(rest) + "'");
    }
    if (++references > kMaxReferences) {
      throw IniValueError(Format("'%s': more than %zu references", option.c_str(), kMaxReferences));
    }
    const std::string name = LowerOptionName(rest.substr(2, close - 2));
    rest.remove_prefix(close + 2);
    const std::string* value = FindRaw(own, name);
    if (value == nullptr) throw IniValueError("'" + option + "': reference to missing option '" + name + "'");
    if (value->find('%') != std::string::npos) {
      Expand(own, option, *value, out, depth + 1, references);
    } else {
      append(*value);
    }
  }
}

}  // namespace flash::config
