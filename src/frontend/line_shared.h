#pragma once
// What a line uses of the state its lines share, handed to it by whoever makes the line: the
// registry for the process's lines, a test for its own. A line never reaches for the
// process-wide front end itself.
#include <functional>
#include <optional>
#include <string>

#include "common/owned_lock.h"
#include "common/shared_slot.h"
#include "frontend/image_table.h"

namespace flash::frontend {

struct LineShared {
  // The image tables the line burns from.
  const ImageTable& images;
  // Held while a shared entry's head is generated or its body loaded.
  OwnedLock& tImageLock;
  // The agent's entry as the last agent download of any line named it.
  SharedSlot<ImageInfo>& agimginfo;
  // The top configuration file as it is now, which an external reset program is given.
  std::function<std::optional<std::string>()> TopCfgFile;
};

}  // namespace flash::frontend
