#include "image/image_text.h"

#include "common/format.h"
#include "image/image_ids.h"

namespace flash {
namespace {

// Splits like os.path.splitext: the extension starts at the last dot of the last path
// element, provided something other than dots comes before that dot in the element.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
  const size_t element = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < element) return {path, ""};
  const size_t first_non_dot = path.find_first_not_of('.', element);
  if (first_non_dot == std::string::npos || first_non_dot >= dot) return {path, ""};
  return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace

std::string trans(ByteView data) {
  std::string text = "b'";
  text.reserve(3 + 4 * data.size());
  for (uint8_t byte : data) text += Format("\\x%.2x", byte);
  return text + "'";
}

uint32_t getint32(ByteView data) { return ReadLe32(data, 0); }

std::string GetImgName(const std::string& biname) { return SplitExtension(biname).first + ".img"; }

std::string GetImgPath(const std::string& imgname) { return SplitExtension(imgname).first + ".bin"; }

std::string HeadBinPathFor(const std::string& bodypath) { return SplitExtension(bodypath).first + "_head.bin"; }

pelisk::Logger& ImageLog() { return pelisk::LogMgr().ModLog(kImageModName); }

}  // namespace flash
