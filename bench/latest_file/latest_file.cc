// Runs common::GetLatestFile on a folder and prints the newest file with
// the time the search took. Used by bench/latest_file.sh.
#include <chrono>
#include <cstdio>
#include <string>

#include "common/files_and_folders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::string latest;
  base::Error err = common::GetLatestFile(argv[1], &latest);
  auto took = std::chrono::steady_clock::now() - start;
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  std::printf("%s %.3f\n", latest.c_str(),
              std::chrono::duration<double>(took).count());
  return 0;
}
