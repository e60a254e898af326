#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside it, created under a
// unique name (never through a name someone else placed there) and closed on exec, flushed to
// the disk and renamed over the old file, whose folder is then flushed too. A failed or
// interrupted write leaves the old file intact; after a crash the file holds the old or the
// new content, never a mix.
//
// Only a regular file is replaced. A character device such as /dev/null is written in place,
// as cp does; a terminal, a folder, a FIFO, a socket, a block device or a symbolic link at the
// name is refused and stays what it is (the refusal of a link says where it leads). Only the
// last component of the name counts: its folder may be reached through links.
#include <sys/types.h>

#include <string>

#include "common/bytes.h"

namespace flash {

// The permissions of a file anyone may read (less the umask) and of a secret.
constexpr mode_t kSharedFileMode = 0666;
constexpr mode_t kPrivateFileMode = 0600;

class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // Removes a temporary that was not committed.
  ~AtomicFileWriter();

  // Prepares writing `path`. A new file gets `mode` less the umask; a file of this user that is
  // rewritten keeps its permissions, less the read and write bits that `mode` withholds (a
  // secret written with kPrivateFileMode stays private), and another user's file gets what a
  // new one would. False when the target is refused or the temporary cannot be created (no
  // folder, no right); error() then says why.
  bool Open(const std::string& path, mode_t mode = kSharedFileMode);
  // False when the bytes could not be written; Commit then refuses.
  bool Write(ByteView bytes);
  // Installs what was written at the path. False when any step failed (or nothing is open);
  // the temporary is gone afterwards either way.
  bool Commit();
  bool is_open() const { return fd_ >= 0; }
  // Why the last Open, Write or Commit failed.
  const std::string& error() const { return error_; }

 private:
  bool OpenInPlace();
  bool OpenTemporary(mode_t create_mode);
  bool Fail(const std::string& reason);
  void Discard();

  std::string path_;
  std::string temporary_;  // empty while a device is written in place
  int fd_ = -1;
  bool failed_ = false;
  std::string error_;
};

// The whole of `bytes` as the new content of `path`. False when any step fails; `why`, when
// given, then receives the writer's error().
bool WriteFileAtomically(const std::string& path, ByteView bytes, std::string* why = nullptr);

}  // namespace flash
