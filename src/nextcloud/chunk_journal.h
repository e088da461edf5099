// The journal of a chunked upload: for each chunk the server acknowledged,
// where it lies in the file and the SHA-1 of the bytes sent. A run that
// resumes an interrupted upload finds the chunks an earlier run left on the
// server, but a file rewritten in place can keep its size and modification
// time, so the session's name does not prove that a chunk still holds the
// local bytes. A chunk is reused only when the journal confirms it against
// the local range hashed anew; anything else is sent again.
//
// One journal per upload session, a text file in the user's state folder
// (platform::UserStateFolder) named after the session. Every acknowledged
// chunk appends one line, on the disk before the call returns, so a killed
// run loses at most the line it was writing; a line that is not whole is
// passed over when the journal is read.
#ifndef TARVIK_NEXTCLOUD_CHUNK_JOURNAL_H_
#define TARVIK_NEXTCLOUD_CHUNK_JOURNAL_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "base/error.h"

namespace nextcloud {

// What the server acknowledged of one chunk.
struct ChunkRecord {
  int64_t offset = 0;
  int64_t length = 0;
  std::string sha1;  // of the bytes sent, 40 lower-case hex digits

  bool operator==(const ChunkRecord&) const = default;
};

class ChunkJournal {
 public:
  // The journal of the session |session| (its upload folder's name, as
  // SessionName gives it), kept as "<session>.journal" in |folder|.
  ChunkJournal(std::string folder, std::string session);
  ~ChunkJournal();
  ChunkJournal(const ChunkJournal&) = delete;
  ChunkJournal& operator=(const ChunkJournal&) = delete;

  // Opens the journal for reading and appending, creating it when missing,
  // and reads the records it holds. Only a regular file with a single name
  // is taken, at most 16 MiB of it: anything else, a link or a FIFO planted
  // at the name among it, fails at once. A failure means no journal for
  // this run: no chunk on the server can then be confirmed.
  base::Error Open();

  // The acknowledged chunks by number (1-based); of a chunk recorded more
  // than once, the last record.
  const std::map<int, ChunkRecord>& Records() const { return records_; }

  // True when chunk |n| was recorded with just this offset, length and
  // SHA-1: only then does the chunk on the server hold the local bytes.
  bool Confirms(int n, const ChunkRecord& local) const;

  // Appends the record of chunk |n|, which the server has acknowledged, and
  // has it on the disk before returning. Chunks may come in any order. Not
  // for two threads at once: callers that send chunks side by side take
  // turns. After a failure the journal takes no more records.
  base::Error Append(int n, const ChunkRecord& record);

  // Closes and deletes the journal, once the server has assembled the file.
  // A journal that is not there is no failure.
  base::Error Remove();

  // Deletes the journals in the folder of the other sessions whose names
  // start with |prefix| (SessionPrefix: older states of the same file and
  // destination); an empty prefix is refused. Tries them all and returns
  // the first failure.
  base::Error RemoveOthers(const std::string& prefix) const;

  // The journal file, UTF-8.
  const std::string& Path() const { return path_; }

 private:
  // Reads the records of the open file from its start.
  base::Error Read();
  void Close();

  std::string folder_;
  std::string session_;
  std::string path_;
  std::FILE* file_ = nullptr;
  bool ends_mid_line_ = false;
  std::map<int, ChunkRecord> records_;
};

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_CHUNK_JOURNAL_H_
