// Helpers for the file output's tests: a temporary directory, reading a file back, and the
// rotated files of a path.
//
//   TempDir dir;                                  // removed with everything in it at the end
//   auto out = fileOutput(dir.file("app.log"), {.maxBytes = 4096, .keep = 3});
//   std::string text = readFile(dir.file("app.log"));
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::structlog::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "panel-file-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `path`, then `path`.1, `path`.2, ... for as long as they exist (up to `most`).
inline std::vector<std::string> rotatedFiles(const std::string& path, int most = 100000) {
  std::vector<std::string> files;
  if (exists(path)) files.push_back(path);
  for (int i = 1; i <= most; ++i) {
    const std::string p = path + "." + std::to_string(i);
    if (!exists(p)) break;
    files.push_back(p);
  }
  return files;
}

}  // namespace platform::structlog::testing
