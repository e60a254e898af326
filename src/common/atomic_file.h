#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside it, created under a
// unique name (never through a name someone else placed there) and closed on exec, flushed to
// the disk and renamed over the old file, whose folder is then flushed too. A failed or
// interrupted write leaves the old file intact; after a crash the file holds the old or the
// new content, never a mix.
#include <sys/types.h>

#include <string>

#include "common/bytes.h"

namespace flash {

class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // Removes a temporary that was not committed.
  ~AtomicFileWriter();

  // Creates the temporary for `path`, with the permission `mode` (0600 for a secret); false
  // when it cannot be created (no folder, no right).
  bool Open(const std::string& path, mode_t mode = 0644);
  // False when the bytes could not be written; Commit then refuses.
  bool Write(ByteView bytes);
  // Installs what was written at the path. False when any step failed (or nothing is open);
  // the temporary is gone afterwards either way.
  bool Commit();
  bool is_open() const { return fd_ >= 0; }

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
};

// The whole of `bytes` as the new content of `path`. False when any step fails.
bool WriteFileAtomically(const std::string& path, ByteView bytes);

}  // namespace flash
