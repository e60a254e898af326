#pragma once
// A FIFO planted where a file is expected, and a call that must not hang on it: a call still
// blocked on the FIFO after the limit is released by a writer that opens and closes it, so a
// test fails instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace flash::testing {

// Makes a FIFO at `path` (throws when it cannot) and returns `path`.
std::string MakeFifo(const std::string& path);

// Opens and closes the FIFO at `path` for writing, which ends a read or an open blocked on it.
void ReleaseFifo(const std::string& path);

// The result of `call`, which must return within `limit`; when it does not, the FIFO is
// released, the test fails and the late result is returned.
template <class Call>
auto ReturnsAtOnce(const std::string& fifo, Call call, std::chrono::seconds limit = std::chrono::seconds(5)) {
  auto result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the call hung on the FIFO " << fifo;
    ReleaseFifo(fifo);
  }
  return result.get();
}

}  // namespace flash::testing
