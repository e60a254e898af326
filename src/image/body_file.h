#pragma once
// Reading image and head files whole. The size comes from the open file, a body of 4 GiB or
// more is refused before anything is read (a head describes sizes in 32 bits), and the bytes
// read must be exactly that size: a file that shrinks or grows while it is read is an error,
// never a silently cut or mismatched image.
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/sha.h"
#include "image/loaded_image.h"

namespace flash {

struct FileRead {
  int result = 0;       // 0, FileNotExistErr (cannot be opened, no regular file) or ImageSizeErr (4 GiB or more)
  ImageBuffer bytes;    // the prefix, then the file's bytes
  uint64_t file_size = 0;
};

// Reads the file at `path` after `prefix`, feeding the file's bytes to `digest` when given,
// piece by piece while they are fresh in the cache. std::runtime_error for a read error or a
// file whose size changes while it is read.
FileRead ReadImageFile(const std::string& path, ByteView prefix, ShaDigest* digest);

struct FileDigest {
  int result = 0;  // as FileRead
  Bytes digest;
  uint64_t file_size = 0;
};

// The digest of the whole file, streamed without holding the file in memory.
FileDigest DigestImageFile(const std::string& path, ShaKind kind);

}  // namespace flash
