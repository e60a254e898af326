#pragma once
// The front end's process-wide locks. Order: tGlobalLock, then the registry's tPLLock; the
// registry's tImageLock is always taken alone. tLoadLock is innermost: its holder takes none of
// the others, so a load never waits on a lock a host can hold. None is reentrant.
#include <mutex>

#include "common/owned_lock.h"

namespace flash::frontend {

struct GlobalLocks {
  // Held around every load, pre-load and host initialisation of the configuration module:
  // they all write its records (and the flash limits), so none may interleave. Never exposed
  // to a host.
  std::mutex tLoadLock;
  // Guards the active parameter record, its copies, the image tables and the package
  // commands. A host may hold it (Brennor.tGlobalLock) while it calls the loads that run
  // under it.
  OwnedLock tGlobalLock;
};

}  // namespace flash::frontend
