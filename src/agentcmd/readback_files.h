#pragma once
// Names and writing of the read-back files of the memory, flash-block and e-fuse reads.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace flash {

// Lower-case hex digits of a value, "-" in front of a negative one: what "%x" shows in the
// log lines of the reads and writes.
std::string HexDigits(int64_t value);

// "0x" and lower-case hex digits without leading zeros ("0x0"; "-0x10" for -16): the form of
// addresses and lengths in generated file names.
std::string HexName(int64_t value);

// Puts `prefix` in front of the file name of `path`, never in front of its folder part, so
// "sub/x.bin" on line 1 becomes "sub/line1_x.bin" and stays in the folder the user named.
std::string PrefixFileName(const std::string& path, const std::string& prefix);

// The memory read's and the flash-block read's file: "Thread<line>_memrbf_<addr>_<len>.bin"
// for the word "memrbf", "Thread<line>_memrbf" for an empty name, else `memrbf` itself.
std::string MemReadFileName(int line_id, const std::string& memrbf, int64_t addr, int64_t len);

// The test-address read's file: "<line><memrbf>_<addr>_<len>.bin", the line number glued to
// the file name of `memrbf`.
std::string TestAddrReadFileName(int line_id, const std::string& memrbf, int64_t addr, int64_t len);

// The e-fuse read's file: "line<line>_" in front of the file name of `efuserbf`.
std::string EFuseReadFileName(int line_id, const std::string& efuserbf);

// The whole content of a source file (memory-write data, e-fuse file), or nullopt when it
// cannot be opened for reading (a folder, no right). A failing read throws.
std::optional<Bytes> ReadWholeFile(const std::string& path);

// A read-back file filled step by step: created or emptied on Open, closed with the object.
class ReadBackFile {
 public:
  // False when the file cannot be created or emptied (missing folder, no right, a folder).
  bool Open(const std::string& path);
  // Throws std::runtime_error naming the file when the bytes cannot be written.
  void Append(ByteView data);

 private:
  std::string path_;
  std::ofstream out_;
};

// Replaces the file at `path` with `data` in one step: written beside it under a temporary
// name and renamed over it, so a failure never leaves the old file emptied or half written.
// False when the file cannot be written.
bool ReplaceFile(const std::string& path, ByteView data);

}  // namespace flash
