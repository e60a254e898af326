#pragma once
// The front end's process-wide locks. Order: tLoadLock, then tGlobalLock, then the registry's
// tPLLock; the registry's tImageLock is always taken alone. None is reentrant.
#include <mutex>

namespace flash::frontend {

struct GlobalLocks {
  // Held by every load, pre-load and host initialisation for the whole call: they all write
  // the configuration module's records (and the flash limits), so none may interleave.
  std::mutex tLoadLock;
  // Guards the active parameter record, its copies, the image tables and the package
  // commands.
  std::mutex tGlobalLock;
};

}  // namespace flash::frontend
