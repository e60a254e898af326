/*
 * Builds the boards' report as JSON text by hand from snapshots. Each board becomes an object with
 * its port, mode, resets, per-rate byte counts, answer lag and turnaround statistics, and its
 * burnt images. Strings go through Quoted for escaping, and numbers are printed with Format. With
 * a flash folder, each programmed image's contents are written to a file first, and that file's
 * path is added to the image's entry.
 */
#include "sim/board_report.h"

#include <map>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/format.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* FlashName(int storage_id) {
  if (storage_id == tarvel::StorIdApFlash) return "ap";
  if (storage_id == tarvel::StorIdCpFlash) return "cp";
  // Any other storage id reports "none".
  return "none";
}

std::string ImageJson(const BoardSnapshot::Image& image, const std::string& flash_file) {
  const auto& burn = image.burn;
  std::string out = Format(
      "{\"image_id\": %u, \"flash\": \"%s\", \"burn_address\": %u, \"offset\": %u, \"size\": %u, \"status\": %u, "
      "\"programmed\": %s, \"sha256\": ",
      burn.image_id, FlashName(burn.storage_id), burn.burn_address, burn.offset, burn.size, burn.status,
      burn.programmed ? "true" : "false");
  out += Quoted(image.sha256);
  if (!flash_file.empty()) out += ", \"flash_file\": " + Quoted(flash_file);
  return out + "}";
}

// [{"baud": B, "to_board": n, "to_host": m}, ...], one entry per rate either way used.
std::string WireJson(const BoardSnapshot& board) {
  std::map<int, std::pair<uint64_t, uint64_t>> rates;
  // Merging both maps by rate gives one entry per baud used either way, with 0 for an unused
  // direction; std::map yields the rates in ascending order.
  for (const auto& [baud, bytes] : board.to_board) rates[baud].first = bytes;
  for (const auto& [baud, bytes] : board.to_host) rates[baud].second = bytes;
  std::string out = "[";
  for (const auto& [baud, bytes] : rates) {
    // A length above 1 means an entry already follows the opening bracket, so a separator comes
    // first.
    out += Format("%s{\"baud\": %d, \"to_board\": %llu, \"to_host\": %llu}", out.size() > 1 ? ", " : "", baud,
                  (unsigned long long)bytes.first, (unsigned long long)bytes.second);
  }
  return out + "]";
}

std::string GapsJson(const BoardSnapshot::Gaps& gaps) {
  return Format("{\"count\": %llu, \"seconds\": %.6f}", (unsigned long long)gaps.count, gaps.seconds);
}

}  // namespace

std::string ReportJson(const std::vector<BoardSnapshot>& boards, const std::string& flash_dir) {
  std::string out = "{\"boards\": [";
  for (size_t b = 0; b < boards.size(); ++b) {
    const BoardSnapshot& board = boards[b];
    out += b == 0 ? "\n  " : ",\n  ";
    out += Format("{\"index\": %zu, \"port\": ", b) + Quoted(board.port);
    out += Format(", \"mode\": \"%s\", \"resets\": %d, \"wire\": ", BoardModeName(board.mode), board.resets);
    out += WireJson(board) + ", \"answer_lag\": " + GapsJson(board.answer_lag);
    out += ", \"turnaround\": " + GapsJson(board.turnaround) + ", \"images\": [";
    for (size_t i = 0; i < board.images.size(); ++i) {
      const auto& image = board.images[i];
      std::string flash_file;
      // Only programmed images get a file, named by board index and image position, such as
      // board0-image2.bin; one failed write aborts the whole report.
      if (!flash_dir.empty() && image.burn.programmed) {
        flash_file = flash_dir + Format("/board%zu-image%zu.bin", b, i);
        if (!WriteFileAtomically(flash_file, image.contents)) {
          throw std::runtime_error("cannot write the flash file " + flash_file);
        }
      }
      out += (i == 0 ? "\n    " : ",\n    ") + ImageJson(image, flash_file);
    }
    out += "]}";
  }
  return out + "\n]}\n";
}

std::string PortsJson(const std::vector<std::string>& ports, const std::string& control_dir) {
  std::string out = "{\"ports\": [";
  // Entries after the first are joined with a comma and a space; an empty list gives [].
  for (size_t i = 0; i < ports.size(); ++i) out += (i == 0 ? "" : ", ") + Quoted(ports[i]);
  return out + "], \"control_dir\": " + Quoted(control_dir) + "}\n";
}

}  // namespace flash::testing
