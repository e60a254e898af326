#include "image/loaded_image.h"

#include <sys/mman.h>

#include <stdexcept>

namespace flash {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Large bodies are faulted in as huge pages where the system allows it: a 64 MiB body then
// costs a few dozen page faults instead of sixteen thousand.
void AdviseHugePages(uint8_t* data, size_t size) {
  if (size < 2 * kHugePage) return;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

ImageBuffer::ImageBuffer(size_t size) : data_(new uint8_t[size]), size_(size) { AdviseHugePages(data_.get(), size); }

LoadedImage::LoadedImage(std::shared_ptr<const ImageHead> head, ImageBuffer bytes, size_t head_length)
    : head_(std::move(head)), bytes_(std::move(bytes)), head_length_(head_length) {
  if (!head_ || head_length_ > bytes_.size()) throw std::logic_error("LoadedImage: head length past the image bytes");
}

}  // namespace flash
