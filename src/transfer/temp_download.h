// The temporary file that a download writes into, named ".tarvik-<hex>.part"
// beside its target, and the removal of the ones that downloads killed
// outright left behind.
#ifndef TARVIK_TRANSFER_TEMP_DOWNLOAD_H_
#define TARVIK_TRANSFER_TEMP_DOWNLOAD_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "http/client.h"
#include "platform/sha1.h"
#include "transfer/download_bar.h"

namespace transfer {

// The file a download writes into: a short fresh name in the folder of the
// target (so that any name the target may have fits), removed again unless
// Commit() put it in the target's place. It also keeps what the answers
// said about the remote file, and the SHA-1 of what arrived.
class TempDownload : public http::BodyWriter {
 public:
  TempDownload(std::string target, std::string logPrefix, DownloadBar* bar)
      : target_(std::move(target)),
        log_prefix_(std::move(logPrefix)),
        bar_(bar) {}
  ~TempDownload() override;

  // Creates the temporary file; the cause of a failure names the target.
  base::Error Create();

  // Bytes kept from the answers so far.
  int64_t Have() const { return have_; }
  // The strong ETag or the Last-Modified date that a Range request may name
  // in If-Range; empty when the server did not offer ranges.
  const std::string& Validator() const { return validator_; }
  void ForgetValidator() { validator_.clear(); }
  // The last answer was a part that does not continue the bytes so far.
  bool TakeMismatch() { return std::exchange(mismatched_, false); }
  // The size the HEAD answer announced, -1 when none.
  void Announced(int64_t size) { announced_ = size; }
  // The length the whole body must have, -1 when no answer said.
  int64_t Expected() const { return expected_; }

  void Begin(const http::Response& head, base::Error* err) override;
  void Write(const char* data, size_t size, base::Error* err) override;

  // Closes the file and checks that it is what the server announced: the
  // length, and the SHA-1 when the server named one.
  base::Error Close(int64_t announced);

  // Puts the complete file in the target's place; a file replaced there
  // passes its permissions on.
  base::Error Commit();

 private:
  // A part continues the first answer when it names the same version: the
  // same strong ETag, or without one the same Last-Modified (what If-Range
  // named).
  bool SameVersion(const http::Response& head) const;

  // A whole answer came after a part had arrived: it replaces that part.
  void StartOver(base::Error* err);

  std::string target_;
  std::string log_prefix_;
  std::filesystem::path path_;
  DownloadBar* bar_;
  std::ofstream out_;
  int64_t have_ = 0;
  int64_t expected_ = -1;
  int64_t announced_ = -1;
  std::string validator_;
  std::string etag_;
  std::string last_modified_;
  bool mismatched_ = false;
  std::string sha1_expected_;
  std::unique_ptr<platform::Sha1> sha1_;
  bool committed_ = false;
};

// Removes the temporary files that downloads killed outright left in
// |folder| more than a day ago (a download that is alive renames or removes
// its own).
void RemoveStaleParts(const std::string& folder);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_TEMP_DOWNLOAD_H_
