/*
 * Checks the text helpers: byte strings printed as b'' literals, little-endian reads of 32-bit
 * values, and the image and head file names made from a body path.
 */
#include "image/image_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace flash {
namespace {

TEST(ImageText, Trans) {
  // Each byte becomes a lowercase \x escape.
  EXPECT_EQ(trans(Bytes{0x01, 0xAB}), "b'\\x01\\xab'");
  EXPECT_EQ(trans(Bytes{0x00}), "b'\\x00'");
  EXPECT_EQ(trans(Bytes{}), "b''");
}

TEST(ImageText, Getint32) {
  EXPECT_EQ(getint32(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), 4294967295u);
  // Only the first four bytes are read, low byte first; fewer than four throws out_of_range.
  EXPECT_EQ(getint32(Bytes{1, 2, 3, 4, 5}), 0x04030201u);
  EXPECT_THROW(getint32(Bytes{1, 2, 3}), std::out_of_range);
}

TEST(ImageText, FileNames) {
  const struct {
    const char* path;
    const char* img_name;
    const char* head_bin;
  } cases[] = {
      {"x.tar.gz", "x.tar.img", "x.tar_head.bin"},
      {"a.b/file", "a.b/file.img", "a.b/file_head.bin"},
      {".profile", ".profile.img", ".profile_head.bin"},
      {"img/system.bin", "img/system.img", "img/system_head.bin"},
      {"img/system", "img/system.img", "img/system_head.bin"},
      {"img/.cfg", "img/.cfg.img", "img/.cfg_head.bin"},
      {"img/..x.bin", "img/..x.img", "img/..x_head.bin"},
      {"dir/...", "dir/....img", "dir/..._head.bin"},
  };
  // Only the last extension is swapped (x.tar.gz gives x.tar.img); names without one, such as
  // .profile or ..., get .img appended, and the head file adds _head.bin to the same stem.
  for (const auto& c : cases) {
    EXPECT_EQ(GetImgName(c.path), c.img_name) << c.path;
    EXPECT_EQ(HeadBinPathFor(c.path), c.head_bin) << c.path;
  }
  EXPECT_EQ(GetImgPath("a.img"), "a.bin");
}

}  // namespace
}  // namespace flash
