/*
 * Wraps an open file so that, once reading reaches a chosen offset, either the file on disk is
 * changed or the reads themselves return something other than the file's bytes. read makes the
 * change at most once, before forwarding, when the position has reached the offset; with kAtEnd it
 * does so instead at the first forwarded read that returns no bytes. After that, EndsEarly and
 * GivesMore reshape the read results, while change_on_disk leaves the disk alone for those two.
 */
#include "changing_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace changing {
namespace {

// The number of bytes CutShort removes and Grown appends.
constexpr std::size_t kMore = 1000;
// The 64 MiB of extra bytes GivesMore hands out past the real end.
constexpr std::size_t kMoreRead = 64 << 20;

class ChangingFile : public testing_support::ForwardingFile {
 public:
  ChangingFile(std::unique_ptr<platform::File> f, std::string path, Change change,
               std::uint64_t at, std::uint64_t* more)
      : ForwardingFile(std::move(f)), path_(std::move(path)), change_(change), at_(at),
        more_read_(more) {}

  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    // With at_ equal to kAtEnd the position never reaches it, so only the end-of-file check below
    // triggers the change.
    if (!changed_ && position() >= at_) {
      changed_ = true;
      change_on_disk();
    }
    // Once changed, EndsEarly reports end of file at every read without forwarding.
    if (change_ == Change::EndsEarly && changed_) {
      got = 0;
      return {};
    }
    const platform::OsError e = ForwardingFile::read(buffer, n, got);
    if (!e && got == 0 && at_ == kAtEnd && !changed_) {
      changed_ = true;
      change_on_disk();
    }
    // After the real end, GivesMore fills reads with 'x' until more_ is used up, adding each count
    // to *more_read_ when one was given.
    if (!e && got == 0 && change_ == Change::GivesMore && changed_ && more_ > 0) {
      got = std::min(n, more_);
      std::memset(buffer, 'x', got);
      more_ -= got;
      if (more_read_) *more_read_ += got;
    }
    return e;
  }

 private:
  void change_on_disk() {
    namespace fs = std::filesystem;
    switch (change_) {
      case Change::EndsEarly:
      case Change::GivesMore: return;
      // Truncates the file behind the still-open handle.
      case Change::CutShort: fs::resize_file(path_, fs::file_size(path_) - kMore); return;
      case Change::Grown: {
        std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(kMore, 'g');
        return;
      }
      case Change::Retimed: {
        const auto time = fs::last_write_time(path_);
        // Overwrites the first byte in place, then sets the modification time an hour later, so
        // both the contents and the time differ.
        std::fstream(path_, std::ios::binary | std::ios::in | std::ios::out) << 'R';
        fs::last_write_time(path_, time + std::chrono::hours(1));
        return;
      }
    }
  }

  std::string path_;
  Change change_;
  std::uint64_t at_;
  bool changed_ = false;
  std::uint64_t* more_read_;
  std::size_t more_ = kMoreRead;
};

}  // namespace

const char* name(Change c) {
  switch (c) {
    case Change::EndsEarly: return "reads end early";
    case Change::GivesMore: return "reads give more";
    case Change::CutShort: return "cut short on disk";
    case Change::Grown: return "grown on disk";
    case Change::Retimed: return "rewritten with a new time";
  }
  return "?";
}

std::unique_ptr<platform::File> changing(std::unique_ptr<platform::File> file,
                                         std::string path, Change change, std::uint64_t at,
                                         std::uint64_t* more) {
  return std::make_unique<ChangingFile>(std::move(file), std::move(path), change, at, more);
}

}  // namespace changing
