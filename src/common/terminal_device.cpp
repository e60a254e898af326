/*
 * Decides whether a device number belongs to a terminal driver by scanning /proc/tty/drivers line
 * by line, without ever opening the device itself.
 */
#include "common/terminal_device.h"

#include <sys/sysmacros.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/whole_file.h"

namespace flash {
namespace {

// One line of the driver list ends in "<major> <minor or first-last> <type>".
bool LineCovers(const std::string& line, unsigned major_number, unsigned minor_number) {
  // Splits on whitespace and reads from the end: for a line "x /dev/y 4 64-111 serial" the major
  // is 4 and the minors run 64 to 111, so minor 70 matches.
  std::istringstream words(line);
  std::vector<std::string> fields;
  for (std::string word; words >> word;) fields.push_back(word);
  if (fields.size() < 3) return false;
  const std::string& minors = fields[fields.size() - 2];
  try {
    if (std::stoul(fields[fields.size() - 3]) != major_number) return false;
    const size_t dash = minors.find('-');
    const unsigned long first = std::stoul(minors.substr(0, dash));
    const unsigned long last = dash == std::string::npos ? first : std::stoul(minors.substr(dash + 1));
    return first <= minor_number && minor_number <= last;
  } catch (const std::logic_error&) {
    // A field that is not a number (stoul's invalid_argument or out_of_range, both logic_error)
    // makes the line match nothing.
    return false;
  }
}

}  // namespace

bool IsTerminalDevice(dev_t device) {
  const auto drivers = ReadWholeFile("/proc/tty/drivers");
  if (!drivers) return false;
  std::istringstream lines(std::string(drivers->begin(), drivers->end()));
  for (std::string line; std::getline(lines, line);) {
    if (LineCovers(line, major(device), minor(device))) return true;
  }
  return false;
}

}  // namespace flash
