// The Win32 platform layer, run on Windows (or Wine): arguments, redirected
// output, child processes, the search path, Cyrillic paths, the temporary
// folder, the administrator test, the user's state folder and the named
// lock across processes, log files with a second name or a junction at
// their name, and the Application log. The child program is win_child.exe,
// built beside this test.
#include <windows.h>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <winioctl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "platform/named_lock.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

fs::path SelfFolder() {
  std::wstring buf(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path();
}

std::string Child() {
  return platform::PathToUtf8(SelfFolder() / L"win_child.exe");
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buf, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnv() {
    SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

// A fresh folder under the temporary folder, with a Cyrillic name and a blank.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    path_ = platform::PathFromUtf8(platform::TempDir() + "\\" + name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Win32Arguments, ArriveIntactAndComeBackAsUtf8) {
  // Each element must reach the child as exactly one argument, whatever it
  // holds; the child prints them back through the non-console output path,
  // which must pass the UTF-8 bytes and line feeds unchanged.
  const std::vector<std::string> cases = {
      "Тестовая база",
      "",
      "имя \"в кавычках\"",
      "a\"b",
      "C:\\Program Files\\1cv8\\",
      "\\\\server\\share\\\"x\"",
      "tab\there",
      "two  blanks",
      "Ref=Бухгалтерия;",
      "/Out C:\\Temp\\onec.log",
  };
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), cases.begin(), cases.end());
  platform::ProcessResult r =
      platform::RunProcess(Child(), args, platform::Capture::kStdoutOnly);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0);
  std::string expected;
  for (const std::string& c : cases) expected += c + "\n";
  EXPECT_EQ(r.output, expected);
}

TEST(Win32RunProcess, CaptureModesAndExitCode) {
  struct Case {
    platform::Capture capture;
    std::string output;
  };
  const Case cases[] = {
      {platform::Capture::kStdoutAndStderr, "out\nerr\n"},
      {platform::Capture::kStdoutOnly, "out\n"},
      {platform::Capture::kNothing, ""},
  };
  for (const Case& c : cases) {
    platform::ProcessResult r =
        platform::RunProcess(Child(), {"exit", "3"}, c.capture);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(Win32RunProcess, StandardInputIsTheNullDevice) {
  platform::ProcessResult r =
      platform::RunProcess(Child(), {"stdin"}, platform::Capture::kStdoutOnly);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.output, "0\n");
}

TEST(Win32RunProcess, ProgramInCyrillicFolderWithBlanks) {
  ScratchFolder dir("Папка 1С ёж");
  fs::path program =
      dir.path() / platform::PathFromUtf8("дочерняя программа.exe");
  fs::copy_file(platform::PathFromUtf8(Child()), program);
  platform::ProcessResult r =
      platform::RunProcess(platform::PathToUtf8(program), {"args", "x"},
                           platform::Capture::kStdoutOnly);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.output, "x\n");
}

TEST(Win32RunProcess, RedirectedOutputIsNoConsole) {
  platform::ProcessResult r = platform::RunProcess(
      Child(), {"console"}, platform::Capture::kStdoutOnly);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.output, "0 0\n");
}

TEST(Win32ResolveProgram, SearchPathWithExecutableExtensions) {
  ScratchFolder dir("путь поиска");
  fs::copy_file(platform::PathFromUtf8(Child()), dir.path() / L"mytool.exe");
  wchar_t old_path[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", old_path, 32768);
  ScopedEnv path(L"PATH", dir.path().wstring() + L";" +
                              std::wstring(old_path, n < 32768 ? n : 0));

  std::string resolved = platform::ResolveProgram("mytool");
  EXPECT_TRUE(fs::equivalent(platform::PathFromUtf8(resolved),
                             dir.path() / L"mytool.exe"))
      << resolved;
  platform::ProcessResult r = platform::RunProcess(
      "mytool", {"args", "found"}, platform::Capture::kStdoutOnly);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.output, "found\n");

  // A name with a folder part is taken as it is; an unknown name stays as
  // given and cannot be started.
  EXPECT_EQ(platform::ResolveProgram("sub\\mytool"), "sub\\mytool");
  EXPECT_EQ(platform::ResolveProgram("no-such-tool"), "no-such-tool");

  // A program in the working folder is not taken for a tool of that name.
  ScratchFolder work("рабочая папка");
  fs::copy_file(platform::PathFromUtf8(Child()), work.path() / L"planted.exe");
  fs::path previous = fs::current_path();
  fs::current_path(work.path());
  EXPECT_EQ(platform::ResolveProgram("planted"), "planted");
  EXPECT_FALSE(
      platform::RunProcess("planted", {}, platform::Capture::kNothing).started);
  fs::current_path(previous);
  platform::ProcessResult missing = platform::RunProcess(
      "no-such-tool", {}, platform::Capture::kStdoutAndStderr);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.start_error.rfind("exec: \"no-such-tool\": ", 0), 0u)
      << missing.start_error;
}

TEST(Win32Administrator, DecidedByNetSession) {
  // The stand-in net.exe beside this test is found before Windows' own.
  fs::path net = SelfFolder() / L"net.exe";
  fs::copy_file(platform::PathFromUtf8(Child()), net,
                fs::copy_options::overwrite_existing);
  {
    ScopedEnv admin(L"TARVIK_TEST_NET_EXIT", L"0");
    EXPECT_TRUE(platform::IsAdministrator());
  }
  {
    ScopedEnv not_admin(L"TARVIK_TEST_NET_EXIT", L"2");
    EXPECT_FALSE(platform::IsAdministrator());
  }
  fs::remove(net);
}

TEST(Win32Paths, CyrillicNamesOpenAndKeepTheirTime) {
  ScratchFolder dir("Резервные копии");
  const std::string name = "База ёлка 1.bak";
  fs::path file = dir.path() / platform::PathFromUtf8(name);
  {
    std::ofstream out(file, std::ios::binary);
    out << "данные";
  }
  std::ifstream in(platform::PathFromUtf8(platform::PathToUtf8(file)),
                   std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "данные");
  in.close();
  EXPECT_EQ(platform::PathToUtf8(
                fs::directory_iterator(dir.path())->path().filename()),
            name);

  // 2021-01-01 00:00:00 UTC, in the 100 ns steps since 1601 of FILETIME.
  const int64_t seconds = 1609459200;
  const uint64_t ticks = seconds * 10000000ULL + 116444736000000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  platform::FileInfo info;
  std::string err;
  ASSERT_TRUE(platform::GetFileInfo(file, false, &info, &err)) << err;
  EXPECT_EQ(info.type, platform::FileType::kFile);
  EXPECT_EQ(info.mod_time, seconds);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A junction at |link| to the folder |target|, as "mklink /J" makes one.
// False where the system makes none.
bool MakeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(
      link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The mount point layout of REPARSE_DATA_BUFFER: the substitute name, then
  // the print name, each ended by a zero character.
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring names = substitute + L'\0' + L'\0';
  struct {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t path[1024];
  } buffer{};
  auto bytes = [](size_t chars) { return static_cast<WORD>(chars * 2); };
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_length = bytes(substitute.size());
  buffer.print_offset = bytes(substitute.size() + 1);
  buffer.data_length = static_cast<WORD>(8 + bytes(names.size()));
  names.copy(buffer.path, names.size());
  DWORD returned = 0;
  bool ok =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer,
                      8u + buffer.data_length, nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return ok;
}

TEST(Win32OwnFiles, ASecondHardLinkOrAJunctionIsRefusedAndLeftAlone) {
  ScratchFolder dir("логи запуска");
  fs::path target = dir.path() / L"чужой.txt";
  std::ofstream(target, std::ios::binary) << "not the run's";
  fs::path log = dir.path() / L"output.log";
  ASSERT_TRUE(CreateHardLinkW(log.c_str(), target.c_str(), nullptr));
  for (bool empty : {false, true}) {
    bool refused = false;
    std::string err;
    EXPECT_EQ(
        platform::OpenOwnFile(platform::PathToUtf8(log), empty, &refused, &err),
        nullptr);
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(ReadAll(target), "not the run's");
  fs::remove(log);

  fs::create_directory(dir.path() / L"папка");
  if (!MakeJunction(log, dir.path() / L"папка"))
    GTEST_SKIP() << "this system makes no junctions";
  bool refused = false;
  std::string err;
  EXPECT_EQ(
      platform::OpenOwnFile(platform::PathToUtf8(log), true, &refused, &err),
      nullptr);
  EXPECT_TRUE(refused) << err;
  EXPECT_TRUE(fs::is_directory(dir.path() / L"папка"));
}

TEST(Win32EventLog, AnEventOfEitherTypeIsWritten) {
  for (auto type :
       {platform::EventType::kInformation, platform::EventType::kError}) {
    std::string err;
    EXPECT_TRUE(platform::ReportToEventLog(
        "tarvik", type, type == platform::EventType::kError ? 1 : 0,
        "Команда sql exec-file выполнена успешно", &err))
        << err;
  }
}

// A long path comes out in the \\?\ form, absolute, with backslashes and
// without "." or ".."; a short one stays as written; shown, the prefix goes.
TEST(Win32LongPaths, PastTheClassicLimitInTheVerbatimForm) {
  std::string tail;
  std::wstring wide_tail;
  for (int i = 0; i < 5; ++i) {
    tail += std::string(60, 'x') + "\\";
    wide_tail += std::wstring(60, L'x') + L"\\";
  }
  tail += "копия.bak";
  wide_tail += L"копия.bak";
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::wstring here(cwd, n);

  struct Case {
    std::string path;
    std::wstring want;
  } cases[] = {
      {"short\\копия.bak", L"short\\копия.bak"},
      {"C:/temp/./" + tail, L"\\\\?\\C:\\temp\\" + wide_tail},
      {"C:\\temp\\a\\..\\" + tail, L"\\\\?\\C:\\temp\\" + wide_tail},
      {"\\\\server\\share\\" + tail,
       L"\\\\?\\UNC\\server\\share\\" + wide_tail},
      {tail, L"\\\\?\\" + here + L"\\" + wide_tail},
      {"\\\\?\\C:\\" + tail, L"\\\\?\\C:\\" + wide_tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::PathFromUtf8(c.path).wstring(), c.want) << c.path;
  }
  EXPECT_EQ(platform::PathToUtf8(platform::PathFromUtf8("C:\\" + tail)),
            "C:\\" + tail);
  EXPECT_EQ(platform::PathToUtf8(
                platform::PathFromUtf8("\\\\server\\share\\" + tail)),
            "\\\\server\\share\\" + tail);
}

// Every file call of the platform layer in a folder chain of more than 300
// characters. (Windows refuses such paths in the plain form unless long
// paths are enabled; the C runtime refuses them in every form.)
TEST(Win32LongPaths, FileCallsWorkInADeepFolderChain) {
  ScratchFolder scratch("Длинные пути");
  std::string chain = platform::PathToUtf8(scratch.path());
  std::vector<std::string> folders;
  while (platform::PathFromUtf8(chain).wstring().size() < 330) {
    chain += "\\Резервные копии сервера 1С, уровень " +
             std::to_string(folders.size());
    ASSERT_TRUE(
        CreateDirectoryW(platform::PathFromUtf8(chain).c_str(), nullptr))
        << chain;
    folders.push_back(chain);
  }
  const std::string file = chain + "\\база.bak";
  const std::string renamed = chain + "\\база_latest.bak";
  {
    std::ofstream out(platform::PathFromUtf8(file), std::ios::binary);
    out << "12345";
    ASSERT_TRUE(out.good());
  }
  platform::FileInfo info;
  std::string err;
  ASSERT_TRUE(
      platform::GetFileInfo(platform::PathFromUtf8(file), true, &info, &err))
      << err;
  EXPECT_EQ(info.type, platform::FileType::kFile);
  EXPECT_EQ(info.size, 5);
  ASSERT_TRUE(
      platform::GetFileInfo(platform::PathFromUtf8(chain), false, &info, &err))
      << err;
  EXPECT_EQ(info.type, platform::FileType::kFolder);

  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListFolder(platform::PathFromUtf8(chain), &names, &err))
      << err;
  EXPECT_EQ(names, std::vector<std::string>{"база.bak"});

  ASSERT_TRUE(platform::RenameReplacing(platform::PathFromUtf8(file),
                                        platform::PathFromUtf8(renamed), &err))
      << err;
  std::ifstream in(platform::PathFromUtf8(renamed), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "12345");
  in.close();
  EXPECT_TRUE(platform::RemoveFile(platform::PathFromUtf8(renamed), &err))
      << err;
  ASSERT_TRUE(platform::GetFileInfo(platform::PathFromUtf8(renamed), false,
                                    &info, &err));
  EXPECT_EQ(info.type, platform::FileType::kMissing);

  // The chain goes bottom up: the C runtime's own removal cannot reach it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    EXPECT_TRUE(RemoveDirectoryW(platform::PathFromUtf8(*it).c_str())) << *it;
}

TEST(Win32TempDir, TheUsersFolderWithoutTrailingSeparator) {
  const std::string base = platform::TempDir();
  ASSERT_FALSE(base.empty());
  EXPECT_NE(base.back(), '\\');
  EXPECT_TRUE(fs::is_directory(platform::PathFromUtf8(base)));

  ScratchFolder dir("Временная папка");
  ScopedEnv tmp(L"TMP", dir.path().wstring() + L"\\");
  EXPECT_EQ(platform::TempDir(), platform::PathToUtf8(dir.path()));
}

TEST(Win32HostName, NamesTheMachine) {
  std::string name, err;
  ASSERT_TRUE(platform::HostName(&name, &err)) << err;
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), std::string::npos);
}

TEST(Win32Interrupts, AConsoleEventIsCaughtInsteadOfEndingTheProcess) {
  {
    platform::InterruptCatcher catcher;
    EXPECT_FALSE(platform::InterruptCatcher::Caught());
    // An event reaches every program on the console: only one of the
    // test's own will do.
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console of its own";
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
      GTEST_SKIP() << "this system sends no console events (Wine 8 does "
                      "not): error "
                   << GetLastError();
    // The handler runs on a thread of its own.
    for (int i = 0; i < 1000 && !platform::InterruptCatcher::Caught(); ++i)
      Sleep(10);
    EXPECT_TRUE(platform::InterruptCatcher::Caught());
    EXPECT_EQ(platform::InterruptCatcher::What(), "Ctrl+Break");
  }
  // The process is still here; a later catcher starts with nothing caught.
  platform::InterruptCatcher next;
  EXPECT_FALSE(platform::InterruptCatcher::Caught());
}

// The known folder cannot be moved for one process, so the profile's name
// is whatever the machine has; where it is Cyrillic, the comparison in
// UTF-16 shows that the UTF-8 path names the same folder.
TEST(Win32UserStateFolder, TarvikInTheLocalAppDataKnownFolder) {
  std::string path, err;
  ASSERT_TRUE(platform::UserStateFolder(&path, &err)) << err;
  PWSTR local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local),
            S_OK);
  std::wstring want = std::wstring(local) + L"\\tarvik";
  CoTaskMemFree(local);
  EXPECT_EQ(platform::PathFromUtf8(path).wstring(), want);
  EXPECT_TRUE(fs::is_directory(want));
  // A second call finds it made.
  std::string again;
  ASSERT_TRUE(platform::UserStateFolder(&again, &err)) << err;
  EXPECT_EQ(again, path);
}

// A key of its own, as other tests may share the machine.
std::string FreshLockKey() {
  return "https://cloud.example/remote.php/dav/files/admin/" +
         std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

std::string TryLockInChild(const std::string& key) {
  platform::ProcessResult r = platform::RunProcess(
      Child(), {"lock", key}, platform::Capture::kStdoutOnly);
  return r.started ? r.output : r.start_error;
}

// win_child.exe holding a lock until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& key) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + platform::PathFromUtf8(Child()).wstring() +
                           L"\" hold " + platform::PathFromUtf8(key).wstring();
    bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr,
                                  TRUE, 0, nullptr, nullptr, &si, &process_);
    CloseHandle(write_end);
    // The child's first line tells what it got.
    char c = 0;
    DWORD n = 0;
    while (started && ReadFile(read_end, &c, 1, &n, nullptr) && n == 1 &&
           c != '\n')
      said_ += c;
    CloseHandle(read_end);
  }
  ~LockHolder() {
    Kill();
    if (process_.hProcess) CloseHandle(process_.hProcess);
    if (process_.hThread) CloseHandle(process_.hThread);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  const std::string& Said() const { return said_; }
  // Ends the child the hard way: nothing of it runs to let the lock go.
  void Kill() {
    if (!process_.hProcess) return;
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }

 private:
  PROCESS_INFORMATION process_{};
  std::string said_;
};

TEST(Win32NamedLock, HeldByOneProcessAtATime) {
  const std::string key = FreshLockKey();
  const std::wstring global =
      L"Global\\" +
      platform::PathFromUtf8(platform::NamedLockName(key)).wstring();
  {
    platform::NamedLock lock;
    std::string err;
    ASSERT_EQ(lock.TryTake(key, &err), platform::NamedLock::Result::kTaken)
        << err;
    EXPECT_EQ(TryLockInChild(key), "busy\n");
    EXPECT_EQ(TryLockInChild(key + "/other"), "taken\n");
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str());
    EXPECT_NE(mutex, nullptr) << platform::PathToUtf8(fs::path(global));
    if (mutex) CloseHandle(mutex);
  }
  // The destructor let it go, and the last handle took the mutex away.
  EXPECT_EQ(TryLockInChild(key), "taken\n");
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, global.c_str()), nullptr);
}

TEST(Win32NamedLock, AKilledHolderLetsGo) {
  const std::string key = FreshLockKey();
  LockHolder holder(key);
  ASSERT_EQ(holder.Said(), "taken");
  platform::NamedLock lock;
  std::string err;
  EXPECT_EQ(lock.TryTake(key, &err), platform::NamedLock::Result::kBusy);
  holder.Kill();
  EXPECT_EQ(lock.TryTake(key, &err), platform::NamedLock::Result::kTaken)
      << err;
  EXPECT_EQ(TryLockInChild(key), "busy\n");
}

// The mutex's rules, read back from the text the lock makes it with: three
// entries that allow waiting and letting go, to the maker (owner rights),
// local system and every signed-in account; none that allows changing the
// rules, the owner or deleting it; nothing taken over from above.
TEST(Win32NamedLock, EveryAccountMayTakeItAndNoneMayChangeItsRules) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      platform::kNamedLockAccess, SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(
      GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);

  const WELL_KNOWN_SID_TYPE kTakers[] = {
      WinCreatorOwnerRightsSid, WinLocalSystemSid, WinAuthenticatedUserSid};
  ASSERT_EQ(dacl->AceCount, std::size(kTakers));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_EQ(ace->Header.AceFlags, 0) << i;
    EXPECT_EQ(ace->Mask, DWORD{SYNCHRONIZE | MUTEX_MODIFY_STATE}) << i;
    EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER | DELETE), 0u) << i;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(kTakers[i], nullptr, sid, &size));
    EXPECT_TRUE(EqualSid(&ace->SidStart, sid)) << i;
  }
  LocalFree(descriptor);
}

// Another account made the machine-wide mutex of that name without letting
// this one in: the lock is unavailable, and no mutex of this session alone
// stands in for it, which would exclude nothing across sessions.
TEST(Win32NamedLock, AGlobalMutexThatShutsUsOutLeavesTheLockUnavailable) {
  const std::string key = FreshLockKey();
  const std::wstring name =
      platform::PathFromUtf8(platform::NamedLockName(key)).wstring();
  PSECURITY_DESCRIPTOR nobody = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P", SDDL_REVISION_1, &nobody, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), nobody, FALSE};
  HANDLE squatter =
      CreateMutexW(&attributes, FALSE, (L"Global\\" + name).c_str());
  LocalFree(nobody);
  ASSERT_NE(squatter, nullptr);

  platform::NamedLock lock;
  std::string err;
  EXPECT_EQ(lock.TryTake(key, &err), platform::NamedLock::Result::kFailed);
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(err.rfind("CreateMutex Global\\tarvik-", 0), 0u) << err;
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\" + name).c_str()),
            nullptr);
  CloseHandle(squatter);
}

}  // namespace
