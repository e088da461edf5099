// A stretch of a local file as the body of a request: read from the file as
// the HTTP client sends it, counted on the upload line, and optionally fed
// to the file's SHA-1 on the way.
#ifndef TARVIK_TRANSFER_FILE_PART_H_
#define TARVIK_TRANSFER_FILE_PART_H_

#include <cstdint>
#include <fstream>
#include <string>

#include "base/error.h"
#include "http/client.h"
#include "transfer/bandwidth.h"
#include "transfer/file_sha1.h"
#include "transfer/upload_progress.h"

namespace transfer {

// Bytes [offset, offset + length) of an open file of |file_size| bytes. The
// part that ends the file also makes sure the file did not grow meanwhile:
// once its bytes are out, one more read must find the end of the file.
class FilePart : public http::BodyReader {
 public:
  // |hash|, when given, is fed the part's bytes as bytes of the whole file;
  // |part_hash| as bytes of the part alone. Each read of the file waits for
  // its bytes from |budget|, when given.
  FilePart(std::ifstream* file, std::string path, int64_t file_size,
           int64_t offset, int64_t length, UploadProgress* progress,
           RunningSha1* hash = nullptr, RunningSha1* part_hash = nullptr,
           Bandwidth* budget = nullptr);

  size_t Read(char* buffer, size_t size, base::Error* err) override;
  // Starts again |offset| bytes into the part; the upload line goes back
  // with it.
  bool Rewind(int64_t offset) override;

  // After the request: the client stops reading at the declared length (an
  // empty part is never read at all), so the part that ends the file looks
  // for the end here.
  base::Error FinishEnd();
  int64_t Length() const { return length_; }

 private:
  size_t ReadFile(char* buffer, size_t size, base::Error* err);
  void FindEnd(base::Error* err);
  bool EndsFile() const { return offset_ + length_ == file_size_; }

  std::ifstream* file_;
  std::string path_;
  int64_t file_size_;
  int64_t offset_;
  int64_t length_;
  UploadProgress* progress_;
  RunningSha1* hash_;
  RunningSha1* part_hash_;
  Bandwidth* budget_;
  int64_t base_progress_;  // the upload line's count when the part began
  int64_t sent_ = 0;       // bytes of the part handed out so far
  bool at_end_ = false;
};

}  // namespace transfer

#endif  // TARVIK_TRANSFER_FILE_PART_H_
