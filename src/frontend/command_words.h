#pragma once
// Splitting a configured command text into a program's argument words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash::frontend {

// The words of `text` as a POSIX shell splits them: blanks separate words, single quotes keep
// everything literally, double quotes keep everything but a backslash before $ ` " \ or a
// line feed, and a backslash outside quotes keeps the next character. Nothing is expanded
// and no character is special otherwise (";", "|", "$(...)" are plain text). nullopt when a
// quote is left open.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text);

// The words joined by blanks, for log lines.
std::string JoinCommandWords(const std::vector<std::string>& words);

}  // namespace flash::frontend
