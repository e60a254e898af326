#pragma once
// The bytes of one image load: the head bytes followed by the body, together with the head
// they were built from and the length at which they split. Immutable once made, so lines
// that send it, and the host that reads it, share it without a lock.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.h"
#include "image/image_head.h"

namespace flash {

// A fixed-size byte block that is not zero-filled when made: a load writes every byte of it
// once, so filling it first would be a wasted pass over a large body.
class ImageBuffer {
 public:
  ImageBuffer() = default;
  explicit ImageBuffer(size_t size);
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  ByteView view() const { return ByteView(data_.get(), size_); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

class LoadedImage {
 public:
  LoadedImage(std::shared_ptr<const ImageHead> head, ImageBuffer bytes, size_t head_length);

  // The head whose bytes open the image; the split, the body size and the dribble length of
  // a transfer come from it, never from a head installed after the load.
  const ImageHead& head() const { return *head_; }
  std::shared_ptr<const ImageHead> head_ptr() const { return head_; }
  ByteView data() const { return bytes_.view(); }
  ByteView HeadBytes() const { return data().first(head_length_); }
  ByteView BodyBytes() const { return data().subspan(head_length_); }
  size_t head_length() const { return head_length_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::shared_ptr<const ImageHead> head_;
  ImageBuffer bytes_;
  size_t head_length_;
};

}  // namespace flash
