// The one place where tarvik talks to the operating system. Every call that
// differs between Windows and POSIX lives behind this header; each part has
// its implementation for either side: console-*.cc, host-*.cc, files-*.cc,
// event_log-*.cc and processes-*.cc, with -posix.cc or -win32.cc.
//
// Text is UTF-8 everywhere in tarvik; the Win32 side converts to and from
// UTF-16 at this boundary.
#ifndef TARVIK_PLATFORM_PLATFORM_H_
#define TARVIK_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr bool kIsWindows = false;
inline constexpr char kPathSeparator = '/';
#endif

// --- Program arguments ----------------------------------------------------

// The program's arguments as UTF-8, the program name first. On Windows they
// are taken from the UTF-16 command line, so Cyrillic arguments survive
// whatever the console code page is.
std::vector<std::string> Arguments(int argc, char** argv);

// --- Console ----------------------------------------------------------------

enum class Stream { kOut, kErr };

// Writes UTF-8 text to standard output or standard error. On a Windows console
// the text is written as UTF-16 so Russian reads correctly whatever the code
// page; redirected streams get the UTF-8 bytes unchanged.
void Write(Stream stream, std::string_view text);

// True when the stream is attached to a console (terminal).
bool IsConsole(Stream stream);

// Width in columns of the console that standard output is attached to, or 0
// when it is not a console or the width cannot be read.
int ConsoleWidth();

// --- Host
// ---------------------------------------------------------------------

// The machine's host name as the operating system reports it (on Windows the
// DNS host name of the physical machine, without domain). Returns false and
// fills |err| with the system's message on failure.
bool HostName(std::string* name, std::string* err);

// True when the process runs with administrator rights. Windows: "net session"
// succeeds only for an elevated administrator. Elsewhere always false.
bool IsAdministrator();

// The value of the environment variable |name| as UTF-8, empty when unset.
std::string GetEnv(const char* name);

// The value of the first of the variables that is set and not empty.
std::string FirstEnv(std::initializer_list<const char*> names);

// The user's temporary folder, without a trailing separator.
std::string TempDir();

// The folder where tarvik keeps, for this user, what must outlive a run (the
// journals of unfinished uploads): %LOCALAPPDATA%\tarvik on Windows (the
// known folder, whatever the variable says), $XDG_STATE_HOME/tarvik or else
// $HOME/.local/state/tarvik elsewhere. Created with its parents when
// missing. Returns false with the reason, path included, in |err|.
bool UserStateFolder(std::string* path, std::string* err);

// --- Paths
// ---------------------------------------------------------------------

// UTF-8 text <-> filesystem path. On Windows this goes through UTF-16 so
// Cyrillic names open; on POSIX the bytes pass unchanged.
//
// On Windows a path that reaches the classic limit (248 characters, counted
// with the working folder in front of a relative path) comes out in the
// \\?\ form, absolute and with backslashes: every Win32 file call takes that
// form past 260 characters, on every Windows version and whether or not
// long paths are enabled on the machine. PathToUtf8 shows a path without it.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

// Opens |path| for writing, creating it with permission bits rw-r--r-- where
// the system has them (the umask may take more away): with |append| writes
// go to the end, otherwise the file is emptied. Returns nullptr with the
// system's reason in |err|.
std::FILE* OpenForWriting(const std::string& path, bool append,
                          std::string* err);

// Writes out what the C library buffers for |file| and waits until the
// system has the file's data on the disk, so that neither the end of the
// process nor a power cut loses it. False with the system's reason in |err|.
bool FlushToDisk(std::FILE* file, std::string* err);

// --- Files
// ---------------------------------------------------------------------
// These take paths made by PathFromUtf8 and ask the system directly: on
// Windows the C runtime's stat refuses the \\?\ form and its folder reader
// stops at 260 characters, and std::filesystem goes through both. Failures
// return false with the system's reason in |err|.

enum class FileType { kMissing, kFile, kFolder, kOther };

struct FileInfo {
  FileType type = FileType::kMissing;
  int64_t size = 0;      // bytes, of a file
  int64_t mod_time = 0;  // whole seconds since 1970-01-01 UTC
};

// What |path| names; kMissing, and true, when nothing is there. With
// |follow_links| a link counts as what it leads to, else as itself (on
// Windows a link to a folder, a junction too, is a folder either way).
bool GetFileInfo(const std::filesystem::path& path, bool follow_links,
                 FileInfo* info, std::string* err);

// The names in the folder |path|, without "." and "..", in no set order.
bool ListFolder(const std::filesystem::path& path,
                std::vector<std::string>* names, std::string* err);

// Deletes the file |path|; a file that is not there is a failure too.
bool RemoveFile(const std::filesystem::path& path, std::string* err);

// Gives the file |from| the name |to|, replacing a file of that name.
bool RenameReplacing(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::string* err);

// Gives the file |to| the permission bits of the file |from| and, where the
// process may, its owner and group, so that a file written in another's
// place keeps who may read it. Windows: nothing to do, since a new file's
// access rules come from its folder. False with the system's reason in |err|.
bool CopyPermissions(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::string* err);

// The calls below take UTF-8 text.

// Opens a file that the run keeps its own records in (a log file) for reading
// and appending, creating it with permission bits rw-r--r-- when missing. It
// must be a regular file with a single name: a link at |path| is not
// followed, a FIFO is not waited on, and a file with a second hard link is
// refused too, each with |*refused| set, since writing there would write into
// another file than the run's own. With |empty| the file is emptied once it
// has passed. Returns nullptr with the system's reason in |err|.
std::FILE* OpenOwnFile(const std::string& path, bool empty, bool* refused,
                       std::string* err);

// Opens |path| for reading without waiting for a writer, and tells in |type|
// what the open file is (kMissing when nothing is there): a caller that
// reads a regular file refuses kOther first, as reading a FIFO or a device
// may never end. A link leads to what it names. Returns nullptr with the
// system's reason in |err|.
std::FILE* OpenForReading(const std::string& path, FileType* type,
                          std::string* err);

// Creates the file |path| for writing (rw-r--r--); fails when anything,
// a link too, is already there.
std::FILE* CreateNewFile(const std::string& path, std::string* err);

// An exclusive lock on a file, held until the object goes or the process
// ends, however it ends. The file's content stays readable to everyone who
// may read the file, so that the holder can say there who it is.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on |path|, creating the file when missing. False with
  // |*held_elsewhere| set when another holder has it.
  bool Take(const std::string& path, bool* held_elsewhere, std::string* err);
  // Replaces the content of the file whose lock is held with |text|.
  bool Replace(std::string_view text, std::string* err);

 private:
  void Release();
  intptr_t handle_ = -1;  // the file descriptor or Windows handle
};

// --- Windows event log
// ---------------------------------------------------------

enum class EventType { kInformation, kError };

// Writes one event with |text| to the Application log under |source|.
// Elsewhere there is no such log: nothing is written, and that is no
// failure. False with the system's reason in |err|.
bool ReportToEventLog(const std::string& source, EventType type, uint32_t id,
                      const std::string& text, std::string* err);

// --- Processes
// -----------------------------------------------------------------

struct ProcessResult {
  bool started = false;     // false: the program could not be started
  int exit_code = -1;       // valid when started
  std::string output;       // captured bytes, unchanged
  std::string start_error;  // the system's reason when !started
};

enum class Capture {
  kStdoutOnly,       // standard error is inherited
  kStdoutAndStderr,  // both streams merged into one text, in write order
  kNothing,          // both streams go to the null device
};

// Resolves a program the way the system would start it: a name without a
// folder part is looked up on the search path (on Windows with the usual
// executable extensions). Returns the name unchanged when nothing is found.
std::string ResolveProgram(const std::string& program);

// Runs |program| with |args| (each element one argument, no shell involved),
// standard input from the null device, and waits for it without a time limit.
ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& args, Capture capture);

}  // namespace platform

#endif  // TARVIK_PLATFORM_PLATFORM_H_
