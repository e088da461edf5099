#include "transfer/file_part.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_time.h"
#include "support/scratch_folder.h"

namespace transfer {
namespace {

class Recorder : public ProgressOutput {
 public:
  void Write(std::string_view text) override { text_ += text; }
  bool IsConsole() const override { return false; }
  int LineWidth() const override { return 100; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string Sha1Of(const std::string& data) {
  platform::Sha1 sha;
  sha.Update(data.data(), data.size());
  return sha.HexDigest();
}

class FilePartTest : public testing::Test {
 protected:
  FilePartTest() {
    for (int i = 0; i < 1000; ++i) data_ += static_cast<char>(i * 7 % 251);
    std::ofstream(path_, std::ios::binary) << data_;
    file_.open(path_, std::ios::binary);
  }
  ~FilePartTest() override { file_.close(); }

  // Reads the whole body of |part| in pieces of |piece| bytes.
  static std::string ReadAll(FilePart* part, size_t piece, base::Error* err) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
      size_t got = part->Read(buffer.data(), piece, err);
      if (*err || got == 0) return out;
      out.append(buffer.data(), got);
    }
  }

  std::string data_;
  scratch::Folder scratch_{"part"};
  std::filesystem::path path_ = scratch_.path() / "db.bak";
  std::ifstream file_;
  Recorder out_;
  fake_time::HandClock clock_;
};

TEST_F(FilePartTest, SendsItsStretchAndGoesBackOnRewind) {
  UploadProgress progress(1000, &out_, &clock_);
  progress.Restart(300);  // what the server had already
  FilePart part(&file_, "f", 1000, 300, 400, &progress);
  base::Error err;
  EXPECT_EQ(ReadAll(&part, 64, &err), data_.substr(300, 400));
  EXPECT_FALSE(err);
  EXPECT_EQ(progress.Progress(), 700);
  // A retry starts the stretch again, and the line with it.
  ASSERT_TRUE(part.Rewind(0));
  EXPECT_EQ(progress.Progress(), 300);
  EXPECT_EQ(ReadAll(&part, 1000, &err), data_.substr(300, 400));
  // A stretch in the middle never looks for the end of the file.
  EXPECT_FALSE(part.FinishEnd());
  EXPECT_EQ(out_.text().find("\n\n"), std::string::npos);
}

// The part's bytes go as the budget allows: never more than a piece per
// read, and the file read as the bytes go out, so the line counts them.
TEST_F(FilePartTest, ReadsAsItsBudgetAllows) {
  fake_time::InstantSleeper sleeper(&clock_);
  Bandwidth budget(1600, {}, &clock_, &sleeper);  // pieces of 100 bytes
  UploadProgress progress(1000, &out_, &clock_);
  FilePart part(&file_, "f", 1000, 0, 1000, &progress, nullptr, nullptr,
                &budget);
  const base::Clock::TimePoint start = clock_.Now();
  std::string buffer(1000, '\0');
  std::string got;
  base::Error err;
  while (size_t n = part.Read(buffer.data(), buffer.size(), &err)) {
    EXPECT_LE(n, 100u);
    got.append(buffer.data(), n);
    EXPECT_EQ(progress.Progress(), static_cast<int64_t>(got.size()));
  }
  EXPECT_FALSE(err);
  EXPECT_EQ(got, data_);
  // A bucket went at once; the other 900 bytes at 1600 a second.
  EXPECT_EQ(clock_.Now() - start, std::chrono::milliseconds(563));
}

TEST_F(FilePartTest, TheLastStretchFindsTheEndOrAFileThatGrew) {
  UploadProgress progress(1000, &out_, &clock_);
  FilePart part(&file_, "f", 1000, 600, 400, &progress);
  base::Error err;
  EXPECT_EQ(ReadAll(&part, 400, &err), data_.substr(600));
  EXPECT_FALSE(err);
  EXPECT_FALSE(part.FinishEnd());
  EXPECT_TRUE(out_.text().ends_with("\n\n"));  // the end mark

  // The file is longer than it was when the upload began.
  UploadProgress grown(900, &out_, &clock_);
  FilePart short_part(&file_, "f", 900, 500, 400, &grown);
  ReadAll(&short_part, 400, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "файл f стал длиннее во время загрузки: больше 900 байт");
}

TEST_F(FilePartTest, AFileThatShrankFails) {
  UploadProgress progress(2000, &out_, &clock_);
  FilePart part(&file_, "f", 2000, 800, 1200, &progress);
  base::Error err;
  ReadAll(&part, 4096, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      "файл f стал короче во время загрузки: прочитано 1000 байт из 2000");
}

TEST_F(FilePartTest, RunningSha1HashesEachByteOnceWhateverIsReadAgain) {
  UploadProgress progress(1000, &out_, &clock_);
  RunningSha1 hash;
  base::Error err;
  FilePart first(&file_, "f", 1000, 0, 500, &progress, &hash);
  std::string buffer(200, '\0');
  first.Read(buffer.data(), 200, &err);  // cut after 200 bytes...
  ASSERT_TRUE(first.Rewind(0));          // ...and sent again whole
  ReadAll(&first, 300, &err);
  EXPECT_EQ(hash.Hashed(), 500);
  // A chunk the server kept is read for the hash alone.
  ASSERT_FALSE(hash.FeedFrom(&file_, "f", 800, nullptr));
  FilePart last(&file_, "f", 1000, 800, 200, &progress, &hash);
  ReadAll(&last, 64, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(hash.Hashed(), 1000);
  EXPECT_EQ(hash.HexDigest(), Sha1Of(data_));

  std::string whole;
  ASSERT_FALSE(FileSha1(path_.string(), nullptr, &whole));
  EXPECT_EQ(whole, Sha1Of(data_));
}

TEST(UploadProgressAcrossRequests, StartDrawsAtOnceBreakEndsTheLine) {
  Recorder out;
  fake_time::HandClock clock;
  UploadProgress progress(100, &out, &clock);
  progress.Start();  // the server refuses before the body: the line stands
  progress.Break();
  EXPECT_EQ(out.text(), "Загрузка 0 B/100 B\n\n");

  // A new try draws once before it goes out, not again at its first read.
  progress.Start();
  progress.BeforeRead();
  progress.AfterRead(60, false, false);
  progress.Start();   // the next chunk's request: the line still stands
  progress.Finish();  // the rest was on the server already
  progress.Finish();
  EXPECT_EQ(out.text(),
            "Загрузка 0 B/100 B\n\n"
            "Загрузка 0 B/100 B\n"
            "Загрузка 60 B/100 B\n"
            "Загрузка 60 B/100 B\n\n");
}

}  // namespace
}  // namespace transfer
