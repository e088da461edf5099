// A lock that one process on the machine holds at a time, named by a text
// (the destination of an upload). Two runs started close together, by hand
// and by the scheduler say, must not send to the same place at once: the
// second finds the lock busy. The system itself lets go of the lock when
// the holder ends, however it ends, so a killed run never blocks the next.
//
// Windows: a named mutex "Global\tarvik-<hash>", in the one namespace that
// the scheduler's session 0 and every desktop session share, which every
// user of the machine may take. Elsewhere: flock() on the file
// tarvik-<hash>.lock in the temporary folder, which stays there, empty,
// when the lock goes. What cannot be had there (a mutex of that name that
// another account made without letting others in, anything but a regular
// file at the file's name) leaves the lock unavailable, never replaced by
// one that excludes less.
#ifndef TARVIK_PLATFORM_NAMED_LOCK_H_
#define TARVIK_PLATFORM_NAMED_LOCK_H_

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedLock {
 public:
  enum class Result {
    kTaken,   // this object holds the lock now
    kBusy,    // another holder has it
    kFailed,  // the system refused: the reason is in |err|
  };

  NamedLock();
  // Releases the lock if held.
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock named by |key| without waiting. Every taker must spell
  // the key the same way. A process takes a key once: elsewhere a second
  // NamedLock of the same process finds it busy, but on Windows the thread
  // that holds the mutex would be given it again.
  Result TryTake(std::string_view key, std::string* err);
  bool Held() const;
  // Lets the lock go early; nothing happens when none is held.
  void Release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The lock's name for |key|: "tarvik-" and the first 16 hex digits of the
// key's SHA-1.
std::string NamedLockName(std::string_view key);

#ifdef _WIN32
// The security descriptor of the mutex, when this program makes it: local
// system (S-1-5-18) and every signed-in account (S-1-5-11: users, services,
// the scheduler's accounts, administrators) may wait on it and let it go
// (SYNCHRONIZE, MUTEX_MODIFY_STATE) and do nothing else. Its maker keeps no
// more (owner rights, S-1-3-4), and the list takes nothing from above (P):
// nobody can change the rules of a mutex that a run holds, to shut the
// scheduler's runs out, nor take it over or delete it.
inline constexpr wchar_t kNamedLockAccess[] =
    L"D:P(A;;0x00100001;;;S-1-3-4)(A;;0x00100001;;;S-1-5-18)"
    L"(A;;0x00100001;;;S-1-5-11)";
#endif

}  // namespace platform

#endif  // TARVIK_PLATFORM_NAMED_LOCK_H_
