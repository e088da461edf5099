/*
 * Tests ChunkJournal against real files in a scratch folder: records written in any order survive
 * a reopen and confirm only an exact offset, length and SHA-1; malformed, CRLF and cut-short lines
 * are read the way the journal's format allows; removal touches only the session's own journal and
 * same-prefix journals; and bad folders, bad session names and anything but a plain single-named
 * file make Open fail. A failed Open also leaves the journal refusing Append. Each test builds its
 * journal in a non-ASCII subfolder, so paths go through the UTF-8 conversions.
 */
#include "nextcloud/chunk_journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace nextcloud {
namespace {

namespace fs = std::filesystem;

const std::string kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kOtherSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kSession = "tarvik-0123abcd-89ef";

class ChunkJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The non-ASCII name makes every path pass through PathFromUtf8 and PathToUtf8 as UTF-8.
    folder_ =
        platform::PathToUtf8(dir_) + platform::kPathSeparator + "состояние";
    fs::create_directories(platform::PathFromUtf8(folder_));
  }

  std::string At(const std::string& name) const {
    return folder_ + platform::kPathSeparator + name;
  }
  void WriteFile(const std::string& name, const std::string& text) const {
    // Binary mode keeps "\n" and "\r\n" byte for byte on every platform, which the parsing test
    // and the final-newline check rely on.
    std::ofstream(platform::PathFromUtf8(At(name)), std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(platform::PathFromUtf8(At(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const {
    return fs::exists(platform::PathFromUtf8(At(name)));
  }

  // scratch_ is declared before dir_, so it is built first and dir_ can take its path.
  scratch::Folder scratch_{"journal"};
  fs::path dir_ = scratch_.path();
  std::string folder_;
};

ChunkRecord Chunk(int n, const std::string& sha1) {
  // Chunks of 64 MiB (67108864 bytes): chunk 3 starts at 134217728 and chunk 4 at 201326592, the
  // numbers the hand-written journal lines use.
  const int64_t size = int64_t{64} << 20;
  return ChunkRecord{(n - 1) * size, size, sha1};
}

TEST_F(ChunkJournalTest, RecordsInAnyOrderSurviveReopening) {
  {
    ChunkJournal journal(folder_, kSession);
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success.
    ASSERT_FALSE(journal.Open());
    EXPECT_TRUE(journal.Records().empty());
    // The chunks go out of order, so the map keyed by chunk number, not the file order, decides
    // what Records() returns.
    for (int n : {3, 1, 2}) ASSERT_FALSE(journal.Append(n, Chunk(n, kSha1)));
    // Sent again: the later record counts.
    ASSERT_FALSE(journal.Append(2, Chunk(2, kOtherSha1)));
    EXPECT_EQ(journal.Path(), At(kSession + ".journal"));
  }
  ChunkJournal journal(folder_, kSession);
  ASSERT_FALSE(journal.Open());
  const std::map<int, ChunkRecord> want = {
      {1, Chunk(1, kSha1)}, {2, Chunk(2, kOtherSha1)}, {3, Chunk(3, kSha1)}};
  EXPECT_EQ(journal.Records(), want);

  struct {
    int n;
    ChunkRecord local;
    bool confirmed;
  } cases[] = {
      {1, Chunk(1, kSha1), true},
      {2, Chunk(2, kOtherSha1), true},
      {1, Chunk(1, kOtherSha1), false},  // other bytes now
      {3, ChunkRecord{0, Chunk(3, kSha1).length, kSha1}, false},  // elsewhere
      {3, ChunkRecord{Chunk(3, kSha1).offset, 5, kSha1}, false},  // shorter
      {4, Chunk(4, kSha1), false},  // never acknowledged
  };
  for (const auto& c : cases)
    EXPECT_EQ(journal.Confirms(c.n, c.local), c.confirmed) << c.n;
}

// |line| with "@" turned into a SHA-1.
std::string WithSha1(std::string line) {
  size_t at = line.find('@');
  if (at != std::string::npos) line.replace(at, 1, kSha1);
  return line;
}

TEST_F(ChunkJournalTest, LinesThatAreNotWholeRecordsArePassedOver) {
  const char* garbled[] = {
      "",
      "garbage",
      "3 134217728 67108864",      // no SHA-1
      "3 134217728 67108864 @ x",  // a field too many
      "3 134217728 6710886x @",    // not a number
      "0 0 67108864 @",            // no chunk 0
      "3 -1 67108864 @",           // before the start
      "3 134217728 0 @",           // empty
      "3  134217728 67108864 @",   // two blanks
      "3 134217728 67108864 @0",   // a digit too many
      "3 134217728 67108864 A9993E364706816ABA3E25717850C26C9CD0D89D",
  };
  // A record line is "<chunk> <offset> <length> <sha1>", single spaces, lower-case hex; this first
  // line is valid and must survive among the bad ones.
  std::string text = WithSha1("1 0 67108864 @\n");
  for (const char* line : garbled) text += WithSha1(line) + "\n";
  // Written on Windows by hand.
  text += "2 67108864 67108864 " + kOtherSha1 + "\r\n";
  // Cut short by a killed run.
  text += WithSha1("4 201326592 67108864 @").substr(0, 40);
  WriteFile(kSession + ".journal", text);
  {
    ChunkJournal journal(folder_, kSession);
    ASSERT_FALSE(journal.Open());
    const std::map<int, ChunkRecord> want = {{1, Chunk(1, kSha1)},
                                             {2, Chunk(2, kOtherSha1)}};
    EXPECT_EQ(journal.Records(), want);
    // The line cut short does not swallow the next record.
    ASSERT_FALSE(journal.Append(4, Chunk(4, kSha1)));
  }
  ChunkJournal journal(folder_, kSession);
  ASSERT_FALSE(journal.Open());
  // Chunks 1, 2 and the newly appended 4.
  EXPECT_EQ(journal.Records().size(), 3u);
  EXPECT_TRUE(journal.Confirms(4, Chunk(4, kSha1)));
  // After an Append the file ends in a newline again, so a later run's appends start cleanly.
  EXPECT_EQ(ReadFile(kSession + ".journal").back(), '\n');
}

TEST_F(ChunkJournalTest, RemovesItselfAndOtherSessionsOfTheSamePrefix) {
  const std::string prefix = "tarvik-0123abcd-";
  // Only the first two match both the prefix and the ".journal" ending; the own session
  // "tarvik-0123abcd-89ef" also matches the prefix but must be kept.
  for (const std::string& name :
       {prefix + "1111.journal", prefix + "2222.journal",
        std::string("tarvik-4567cdef-1111.journal"), prefix + "3333.notes"})
    WriteFile(name, "1 0 5 " + kSha1 + "\n");
  ChunkJournal journal(folder_, kSession);
  ASSERT_FALSE(journal.Open());
  ASSERT_FALSE(journal.Append(1, Chunk(1, kSha1)));

  EXPECT_FALSE(journal.RemoveOthers(prefix));
  EXPECT_FALSE(Exists(prefix + "1111.journal"));
  EXPECT_FALSE(Exists(prefix + "2222.journal"));
  EXPECT_TRUE(Exists(kSession + ".journal"));
  EXPECT_TRUE(Exists("tarvik-4567cdef-1111.journal"));
  EXPECT_TRUE(Exists(prefix + "3333.notes"));
  // An empty prefix would match every journal, so it is refused and nothing is deleted.
  EXPECT_TRUE(journal.RemoveOthers(""));
  EXPECT_TRUE(Exists("tarvik-4567cdef-1111.journal"));

  EXPECT_FALSE(journal.Remove());
  EXPECT_FALSE(Exists(kSession + ".journal"));
  // Remove also clears the records held in memory.
  EXPECT_TRUE(journal.Records().empty());
  // Gone already: nothing to do.
  EXPECT_FALSE(journal.Remove());
}

TEST_F(ChunkJournalTest, AFolderThatCannotHoldItIsAFailure) {
  WriteFile("файл", "");
  struct {
    std::string folder;
    std::string session;
    std::string named;  // what the message names
  } cases[] = {
      // A file where the folder should be, no such folder.
      {At("файл"), kSession, At("файл")},
      {At("нет"), kSession, At("нет")},
      // Names that would leave the folder.
      {folder_, "../" + kSession, "../" + kSession},
      {folder_, "", "сеанса"},
  };
  for (const auto& c : cases) {
    ChunkJournal journal(c.folder, c.session);
    base::Error err = journal.Open();
    ASSERT_TRUE(err) << c.folder << " " << c.session;
    EXPECT_NE(err.Message().find(c.named), std::string::npos) << err.Message();
    // Once Open has failed, Append refuses too, so callers cannot write records to a journal they
    // never read.
    EXPECT_TRUE(journal.Append(1, Chunk(1, kSha1)));
  }
  // RemoveOthers on a folder that does not exist reports a failure.
  EXPECT_TRUE(ChunkJournal(At("нет"), kSession).RemoveOthers("tarvik-"));
}

// Whatever is planted at the journal's name, opening it neither waits nor
// fails the run: the journal is unavailable, and nothing is written
// anywhere else.
TEST_F(ChunkJournalTest, AnythingButARegularFileOfItsOwnIsUnavailable) {
  const std::string name = kSession + ".journal";
  const std::string other = At("other.txt");
  WriteFile("other.txt", "not a journal\n");
  const fs::path path = platform::PathFromUtf8(At(name));
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string says;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(path); }, At(name)},
      {"a journal past the cap",
       [&] {
         WriteFile(name, "1 0 5 " + kSha1 + "\n");
         // 3 GiB, far past the 16 MiB cap; resize_file extends the file without writing the bytes.
         fs::resize_file(path, uintmax_t{3} << 30);
       },
       "больше 16 МиБ"},
#ifndef _WIN32
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       "не является обычным файлом"},
      {"a link to another file",
       [&] { fs::create_symlink(platform::PathFromUtf8(other), path); },
       "не является обычным файлом"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", path); },
       "не является обычным файлом"},
      {"a second name of another file",
       [&] { fs::create_hard_link(platform::PathFromUtf8(other), path); },
       "не является обычным файлом"},
#endif
  };
  for (const auto& c : cases) {
    // Each case plants at the journal's name, and remove_all at the end of the loop clears it for
    // the next.
    c.plant();
    ChunkJournal journal(folder_, kSession);
    base::Error err = journal.Open();
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err.Message().find(c.says), std::string::npos)
        << c.what << ": " << err.Message();
    EXPECT_TRUE(journal.Records().empty()) << c.what;
    EXPECT_TRUE(journal.Append(1, Chunk(1, kSha1))) << c.what;
    // The hard-link and symlink cases point at this file; it must be left exactly as it was
    // written.
    EXPECT_EQ(ReadFile("other.txt"), "not a journal\n") << c.what;
    fs::remove_all(path);
  }
}

}  // namespace
}  // namespace nextcloud
