#include "platform/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Sha1, KnownDigests) {
  Sha1 empty;
  EXPECT_EQ(empty.HexDigest(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // Given in pieces, as a file is read.
  Sha1 pieces;
  pieces.Update("The quick brown fox ", 20);
  pieces.Update("jumps over the lazy dog", 23);
  EXPECT_EQ(pieces.HexDigest(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
  // It starts afresh after a digest.
  pieces.Update("abc", 3);
  EXPECT_EQ(pieces.HexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");

  Sha1 million;
  const std::string block(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(block.data(), block.size());
  EXPECT_EQ(million.HexDigest(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
}  // namespace platform
