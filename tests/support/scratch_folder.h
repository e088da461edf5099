// Folders of a test's own: made fresh under the system's temporary folder
// and removed, with all they hold, when the test is done.
#ifndef TARVIK_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define TARVIK_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace scratch {

class Folder {
 public:
  // "tarvik-<name>-<random>" in the temporary folder.
  explicit Folder(const std::string& name)
      : path_(
            std::filesystem::temp_directory_path() /
            ("tarvik-" + name + "-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A scratch folder that is the working folder while it lives, with the
// "logs" folder below it where the messages of the code under test go.
class WorkingFolder : public Folder {
 public:
  explicit WorkingFolder(const std::string& name)
      : Folder(name), old_(std::filesystem::current_path()) {
    std::filesystem::create_directories(path() / "logs");
    std::filesystem::current_path(path());
  }
  ~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }

 private:
  std::filesystem::path old_;
};

}  // namespace scratch

#endif  // TARVIK_TESTS_SUPPORT_SCRATCH_FOLDER_H_
