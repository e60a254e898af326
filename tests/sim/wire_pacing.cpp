/*
 * Paces one direction of a line in time. Push queues each write as a chunk that starts when the
 * line is next free. TakeDue hands out the bytes whose wire time has ended, front chunk first, and
 * tallies them by rate. NextDue gives the front chunk's next arrival, for a caller that moves a
 * clock forward.
 */
#include "sim/wire_pacing.h"

#include <algorithm>
#include <cmath>

namespace flash::testing {

namespace {
constexpr double kBitsPerByte = 10;
}  // namespace

size_t WirePacing::Chunk::ArrivedBy(double now) const {
  if (per_byte <= 0) return data.size();
  if (now < start) return 0;
  // Byte i (from 0) arrives at start + (i + 1) * per_byte.
  const double arrived = std::floor((now - start) / per_byte + 1e-9);
  return size_t(std::min(arrived, double(data.size())));
}

void WirePacing::Push(ByteView data, double now, int baud) {
  if (data.empty()) return;
  const double per_byte = baud > 0 ? kBitsPerByte / baud : 0;
  // Writes queue back to back: a push made while earlier bytes are still on the line starts when
  // they end.
  const double start = std::max(now, line_free_);
  chunks_.push_back({Bytes(data.begin(), data.end()), start, per_byte, baud});
  line_free_ = start + per_byte * double(data.size());
}

Bytes WirePacing::TakeDue(double now) {
  Bytes out;
  while (!chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    const size_t arrived = chunk.ArrivedBy(now);
    Append(out, ByteView(chunk.data).subspan(chunk.taken, arrived - chunk.taken));
    if (arrived > chunk.taken) {
      carried_[chunk.baud] += arrived - chunk.taken;
      last_arrival_ = chunk.per_byte > 0 ? chunk.start + chunk.per_byte * double(arrived) : now;
    }
    chunk.taken = arrived;
    // A partly arrived chunk ends the loop, since every later chunk starts after it.
    if (chunk.taken < chunk.data.size()) break;
    chunks_.pop_front();
  }
  return out;
}

std::optional<double> WirePacing::NextDue() const {
  if (chunks_.empty()) return std::nullopt;
  const Chunk& chunk = chunks_.front();
  return chunk.start + chunk.per_byte * double(chunk.taken + 1);
}

void WirePacing::Clear() { chunks_.clear(); }

}  // namespace flash::testing
