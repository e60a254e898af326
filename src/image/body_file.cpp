#include "image/body_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/format.h"
#include "common/whole_file.h"
#include "image/image_text.h"
#include "common/tarvel.h"

namespace flash {
namespace {

constexpr uint64_t kMaxImageSize = uint64_t(1) << 32;
constexpr size_t kChunk = size_t(1) << 20;  // fits the cache, so digesting a piece reads it from there

class OpenFile {
 public:
  // Anything but a regular file (a folder, a FIFO, a device) fails as a file that cannot be
  // opened: its size says nothing about what a read gives.
  explicit OpenFile(const std::string& path) : path_(path), file_(path) {}

  // 0, or the result code that stops the read before it starts.
  int Check() const {
    if (!file_.is_open()) return tarvel::FileNotExistErr;
    if (size() >= kMaxImageSize) {
      ImageLog().logError(Format("image file %s is %llu bytes; an image must be smaller than 4 GiB", path_.c_str(),
                                 (unsigned long long)size()));
      return tarvel::ImageSizeErr;
    }
    return 0;
  }
  uint64_t size() const { return file_.size(); }

  // Fills `out` completely; a file that ends early is an error.
  void ReadExactly(uint8_t* out, size_t count) {
    while (count > 0) {
      const ssize_t got = read(file_.fd(), out, count);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::runtime_error(Format("reading %s failed: %s", path_.c_str(), std::strerror(errno)));
      if (got == 0)
        throw std::runtime_error(
            Format("%s ended %zu bytes short of its %llu bytes while it was read", path_.c_str(), count, (unsigned long long)size()));
      out += got;
      count -= size_t(got);
    }
  }

  void ExpectEnd() {
    uint8_t extra;
    ssize_t got;
    do got = read(file_.fd(), &extra, 1);
    while (got < 0 && errno == EINTR);
    if (got != 0)
      throw std::runtime_error(Format("%s changed while it was read: it is no longer %llu bytes", path_.c_str(),
                                      (unsigned long long)size()));
  }

 private:
  std::string path_;
  RegularFile file_;
};

}  // namespace

FileRead ReadImageFile(const std::string& path, ByteView prefix, ShaDigest* digest) {
  OpenFile file(path);
  FileRead out;
  out.result = file.Check();
  if (out.result != 0) return out;
  out.file_size = file.size();
  out.bytes = ImageBuffer(prefix.size() + size_t(file.size()));
  std::copy(prefix.begin(), prefix.end(), out.bytes.data());
  uint8_t* cursor = out.bytes.data() + prefix.size();
  for (uint64_t left = file.size(); left > 0;) {
    const size_t piece = left < kChunk ? size_t(left) : kChunk;
    file.ReadExactly(cursor, piece);
    if (digest) digest->Update(ByteView(cursor, piece));
    cursor += piece;
    left -= piece;
  }
  file.ExpectEnd();
  return out;
}

FileDigest DigestImageFile(const std::string& path, ShaKind kind) {
  OpenFile file(path);
  FileDigest out;
  out.result = file.Check();
  if (out.result != 0) return out;
  out.file_size = file.size();
  ShaDigest digest(kind);
  Bytes buffer(size_t(std::min<uint64_t>(file.size(), kChunk)));
  for (uint64_t left = file.size(); left > 0;) {
    const size_t piece = left < kChunk ? size_t(left) : kChunk;
    file.ReadExactly(buffer.data(), piece);
    digest.Update(ByteView(buffer.data(), piece));
    left -= piece;
  }
  file.ExpectEnd();
  out.digest = digest.Final();
  return out;
}

}  // namespace flash
