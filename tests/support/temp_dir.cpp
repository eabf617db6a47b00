#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {
namespace fs = std::filesystem;

TempDataDir::TempDataDir() {
  previous_ = fs::current_path().string();
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  while (true) {
    const fs::path candidate = base / ("zipkopia-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      break;
    }
  }
  fs::current_path(path_);
#ifdef _WIN32
  // The default backup folder C:\ZIP is the test prefix's own and one for every test: what
  // an earlier test left there (copies, the re-check's state) is no part of this one.
  std::error_code ec;
  fs::remove_all("C:/ZIP", ec);
#endif
}

TempDataDir::~TempDataDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

void TempDataDir::write(std::string_view name, std::string_view content) const {
  const fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDataDir::read(std::string_view name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDataDir::exists(std::string_view name) const {
  return fs::exists(fs::path(path_) / name);
}

void TempDataDir::make_dir(std::string_view name) const {
  fs::create_directories(fs::path(path_) / name);
}

}  // namespace testing_support
