#pragma once
// Names and writing of the read-back files of the memory, flash-block and e-fuse reads.
#include <cstdint>
#include <string>

#include "common/atomic_file.h"
#include "common/bytes.h"
#include "common/pelisk.h"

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

// A read-back file filled step by step. It is written aside and takes the place of any file of
// that name when the object closes, whichever way the read ends, holding what was appended.
class ReadBackFile {
 public:
  // False, with the reason logged on `log`, when the file cannot be created (missing folder,
  // no right, a folder, a FIFO or a socket of that name). A device such as /dev/null is
  // written in place.
  bool Open(const std::string& path, pelisk::Logger& log);
  // Throws std::runtime_error naming the file when the bytes cannot be written; the file
  // then keeps its old content.
  void Append(ByteView data);
  // Installs the file; throws std::runtime_error naming it when that fails.
  void Close();
  ~ReadBackFile();

 private:
  std::string path_;
  AtomicFileWriter out_;
};

}  // namespace flash
