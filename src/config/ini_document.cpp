/*
 * Parses INI text into sections of ordered options and expands %-references on lookup. Parse
 * decodes UTF-8, splits lines and feeds them one by one to Builder, which tracks the current
 * section and the option whose value is still open, and rejects duplicates through the position
 * maps. Get then finds an option in its section or in DEFAULT and runs Expand, which shares one
 * reference counter across the whole lookup. ReadFileContent passes the reader a 1 MiB bound and
 * turns every failure into IniReadError.
 */
#include "config/ini_document.h"

#include "common/format.h"
#include "common/whole_file.h"
#include "config/unicode_text.h"

namespace flash::config {

namespace {

// Get's own value is depth 1 and each referenced value that itself holds % adds one; a value
// naming itself, "a = %(a)s", fails on reaching depth 11.
constexpr int kMaxExpansionDepth = 10;
// Far beyond any real value or file, and far below what a few nested references can build:
// each reference may repeat the one below it, so ten levels can ask for gigabytes.
constexpr size_t kMaxExpandedSize = size_t(4) << 20;
// Counted over a whole Get, not per level, so a wide value with many references fails too.
constexpr size_t kMaxReferences = 10000;
// The bound handed to the file reader; a larger file is refused before it is parsed.
constexpr size_t kMaxFileSize = size_t(1) << 20;
constexpr std::string_view kDefaultSection = "DEFAULT";

// Lines end at LF, CR LF or a lone CR.
std::vector<std::u32string_view> SplitLines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\n' && text[i] != U'\r') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one break; a final line without a break is still kept, but a trailing break
    // adds no empty line.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// "[" then a name of at least one character and "]". The name ends at the first "]" after
// its first character; anything after that "]" is ignored.
bool IsHeader(std::u32string_view line) {
  // Length at least 3 and the search from index 2 keep "[]" from being a header, while "[]]" gives
  // the name "]".
  return line.size() >= 3 && line[0] == U'[' && line.find(U']', 2) != std::u32string_view::npos;
}

[[noreturn]] void Fail(size_t number, const std::string& what) {
  throw IniReadError(Format("line %zu: %s", number, what.c_str()));
}

}  // namespace

std::string LowerOptionName(std::string_view name) {
  return EncodeUtf8(Lower(DecodeUtf8(name)));
}

// Builds one document line by line. An option's value is complete once the next option or
// section begins, or the text ends.
class IniDocument::Builder {
 public:
  // Blank, comment, continuation or new entry, decided in that order; a comment line inside a
  // value is skipped without ending it.
  void Line(std::u32string_view line, size_t number) {
    const std::u32string_view stripped = Strip(line);
    const bool comment = !stripped.empty() && (stripped[0] == U'#' || stripped[0] == U';');
    if (stripped.empty() || comment) {
      // A blank line belongs to an open value (its end is trimmed later); a comment does not.
      if (!comment && value_ != nullptr) value_text_.push_back(U'\n');
      return;
    }
    size_t indent = 0;
    while (IsSpace(line[indent])) ++indent;
    // More indented than the line that opened the value: a continuation, even when it looks like a
    // header or holds '='.
    if (value_ != nullptr && indent > indent_) {
      value_text_.push_back(U'\n');
      value_text_ += stripped;
      return;
    }
    // Every line that is not a continuation sets the reference indent, so continuations compare
    // against their option's own line.
    indent_ = indent;
    if (IsHeader(stripped)) {
      Header(stripped, number);
    } else if (!section_) {
      Fail(number, "option outside any section");
    } else {
      OptionLine(stripped, number);
    }
  }

  IniDocument Finish() {
    CloseValue();
    return std::move(document_);
  }

 private:
  void Header(std::u32string_view line, size_t number) {
    CloseValue();
    std::string name = EncodeUtf8(line.substr(1, line.find(U']', 2) - 1));
    // DEFAULT never enters sections_; a second DEFAULT header adds to the same list, where a
    // repeated option is still caught.
    if (name == kDefaultSection) {
      section_ = kDefaults;
      return;
    }
    if (!document_.section_positions_.emplace(name, document_.sections_.size()).second) {
      Fail(number, "section [" + name + "] given twice");
    }
    section_ = document_.sections_.size();
    document_.sections_.emplace_back(std::move(name), Options{});
  }

  void OptionLine(std::u32string_view line, size_t number) {
    // The first '=' or ':' splits name from value, so "a:b = c" names the option a with the value
    // "b = c".
    const size_t delimiter = line.find_first_of(U"=:");
    if (delimiter == std::u32string_view::npos) Fail(number, "line is no section, option or comment");
    const std::u32string_view raw_name = RStrip(line.substr(0, delimiter));
    if (raw_name.empty()) Fail(number, "option without a name");
    // Closed only after the line proved valid, and before emplace_back, which may move the options
    // and leave value_ dangling.
    CloseValue();
    std::string name = EncodeUtf8(Lower(raw_name));
    Options& options = *section_ == kDefaults ? document_.defaults_ : document_.sections_[*section_].second;
    if (!document_.option_positions_.emplace(OptionKey{*section_, name}, options.size()).second) {
      const std::string section_name =
          *section_ == kDefaults ? std::string(kDefaultSection) : document_.sections_[*section_].first;
      Fail(number, "option '" + name + "' given twice in [" + section_name + "]");
    }
    options.emplace_back(std::move(name), std::string());
    value_ = &options.back().second;
    value_text_ = Strip(line.substr(delimiter + 1));
  }

  // The open value without the blank lines at its end.
  void CloseValue() {
    if (value_ == nullptr) return;
    *value_ = EncodeUtf8(RStrip(value_text_));
    value_ = nullptr;
  }

  IniDocument document_;
  std::optional<size_t> section_;
  // Where the open option's value goes, and its lines so far, joined by line breaks.
  std::string* value_ = nullptr;
  std::u32string value_text_;
  size_t indent_ = 0;
};

size_t IniDocument::OptionKeyHash::operator()(const OptionKey& key) const {
  // Mixes the section index into the name's hash so the same name in different sections usually
  // lands apart.
  return std::hash<std::string>()(key.name) ^ (key.section * 0x9e3779b97f4a7c15ull);
}

IniDocument IniDocument::Parse(std::string_view text) {
  std::u32string decoded;
  try {
    decoded = DecodeUtf8(text);
  } catch (const std::invalid_argument& error) {
    // A UTF-8 decoding failure becomes IniReadError, the same type a failed file read gives.
    throw IniReadError(error.what());
  }
  Builder builder;
  const auto lines = SplitLines(decoded);
  for (size_t i = 0; i < lines.size(); ++i) builder.Line(lines[i], i + 1);
  return builder.Finish();
}

IniDocument IniDocument::ParseContent(const Bytes& content) {
  return Parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

Bytes IniDocument::ReadFileContent(const std::string& path, const FileReader& read) {
  std::string why;
  std::optional<Bytes> bytes;
  try {
    // The reader may refuse (nullopt with its reason in why) or throw after opening; both end as
    // IniReadError.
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

bool IniDocument::HasSection(const std::string& section) const { return FindSection(section).has_value(); }

bool IniDocument::HasOption(const std::string& section, const std::string& option) const {
  const auto own = FindSection(section);
  // Looks in the section first, then DEFAULT; a missing section gives false even when DEFAULT
  // holds the option.
  return own && FindRaw(*own, LowerOptionName(option)) != nullptr;
}

std::string IniDocument::Get(const std::string& section, const std::string& option) const {
  const auto own = FindSection(section);
  if (!own) throw IniValueError("no section [" + section + "]");
  const std::string lowered = LowerOptionName(option);
  const std::string* raw = FindRaw(*own, lowered);
  if (raw == nullptr) throw IniValueError("no option '" + lowered + "' in [" + section + "]");
  std::string value;
  size_t references = 0;
  // Expansion starts at depth 1 with a fresh reference count for this one lookup.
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
  const auto own = FindSection(section);
  if (!own) return names;
  for (const auto& [name, value] : sections_[*own].second) names.push_back(name);
  // The section's own options come first, then the DEFAULT ones it does not override, each in file
  // order.
  for (const auto& [name, value] : defaults_) {
    if (FindOwn(*own, name) == nullptr) names.push_back(name);
  }
  return names;
}

std::optional<size_t> IniDocument::FindSection(const std::string& section) const {
  const auto found = section_positions_.find(section);
  if (found == section_positions_.end()) return std::nullopt;
  return found->second;
}

const std::string* IniDocument::FindOwn(size_t section, const std::string& lowered) const {
  const auto found = option_positions_.find(OptionKey{section, lowered});
  if (found == option_positions_.end()) return nullptr;
  const Options& options = section == kDefaults ? defaults_ : sections_[section].second;
  return &options[found->second].second;
}

const std::string* IniDocument::FindRaw(size_t section, const std::string& lowered) const {
  const std::string* own = FindOwn(section, lowered);
  return own != nullptr ? own : FindOwn(kDefaults, lowered);
}

// "%%" is one "%", "%(name)s" the named option's value of the same section (or DEFAULT),
// itself expanded, at most ten levels deep, to at most kMaxExpandedSize bytes through at most
// kMaxReferences references.
void IniDocument::Expand(size_t section, const std::string& option, std::string_view rest, std::string& out,
                         int depth, size_t& references) const {
  if (depth > kMaxExpansionDepth) throw IniValueError("'" + option + "': references nested too deep");
  // Checks the limit before each append, so the output never grows past kMaxExpandedSize.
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
    // Rejects a "%" followed by anything else, an unclosed "%(", the empty name "%()s" and a ")"
    // not followed by "s".
    const size_t close = rest.find(')');
    if (rest.substr(0, 2) != "%(" || close == std::string_view::npos || close == 2 ||
        rest.substr(close, 2) != ")s") {
      throw IniValueError("'" + option + "': bad % reference in '" + std::string(rest) + "'");
    }
    if (++references > kMaxReferences) {
      throw IniValueError(Format("'%s': more than %zu references", option.c_str(), kMaxReferences));
    }
    // Referenced names are lowered like option names, so "%(Name)s" finds the option name.
    const std::string name = LowerOptionName(rest.substr(2, close - 2));
    rest.remove_prefix(close + 2);
    const std::string* value = FindRaw(section, name);
    if (value == nullptr) throw IniValueError("'" + option + "': reference to missing option '" + name + "'");
    // A value without % is copied as it is and adds no depth; one with % is expanded in place into
    // the same output, with the same reference count.
    if (value->find('%') != std::string::npos) {
      Expand(section, option, *value, out, depth + 1, references);
    } else {
      append(*value);
    }
  }
}

}  // namespace flash::config
