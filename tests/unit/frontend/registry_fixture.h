#pragma once
// A registry over an image table of its own that makes scripted lines, with the log captured.
#include <gtest/gtest.h>

#include <memory>

#include "frontend/image_table.h"
#include "frontend/line_registry.h"
#include "scripted_line.h"
#include "support/log_capture.h"

namespace flash::frontend::testing {

class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() : images_(log_mgr_), registry_(log_mgr_, images_) {
    registry_.SetLineFactory([](int64_t id) { return std::make_shared<ScriptedLine>(id); });
  }

  std::shared_ptr<ScriptedLine> Line(int64_t id) {
    return std::static_pointer_cast<ScriptedLine>(registry_.GetLineById(id));
  }

  flash::testing::LogCapture logs_;
  pelisk::LogMgr log_mgr_;
  ImageTable images_;
  ProductLine registry_;
};

}  // namespace flash::frontend::testing
