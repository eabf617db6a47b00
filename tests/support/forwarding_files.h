// Files that pass every call on to other files (the real ones unless told otherwise): the
// base of test doubles that hook one or two calls and leave the rest to the real thing.
// A call added to platform::Files is forwarded here once, not in every double.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

class ForwardingFiles : public platform::Files {
 public:
  explicit ForwardingFiles(platform::Files& real = platform::native_files()) : real_(real) {}

  bool exists_file(std::string_view name) override { return real_.exists_file(name); }
  std::vector<std::string> list(std::string_view pattern) override { return real_.list(pattern); }
  std::vector<std::string> list_any(std::string_view pattern) override {
    return real_.list_any(pattern);
  }
  platform::OsError remove(std::string_view name) override { return real_.remove(name); }
  platform::CopyResult copy(std::string_view from, std::string_view to) override {
    return real_.copy(from, to);
  }
  platform::OsError rename(std::string_view from, std::string_view to) override {
    return real_.rename(from, to);
  }
  platform::OsError sync_folder(std::string_view name) override {
    return real_.sync_folder(name);
  }
  bool same_file(std::string_view a, std::string_view b) override {
    return real_.same_file(a, b);
  }
  platform::EntryKind kind(std::string_view name) override { return real_.kind(name); }
  platform::OsError make_dir(std::string_view name) override { return real_.make_dir(name); }
  platform::Opened open(std::string_view name, platform::OpenMode mode) override {
    return real_.open(name, mode);
  }
  platform::OsError info(std::string_view name, platform::FileInfo& out) override {
    return real_.info(name, out);
  }
  platform::OsError free_space(std::string_view folder, std::uint64_t& out) override {
    return real_.free_space(folder, out);
  }

 protected:
  /// The files the calls go to.
  platform::Files& real() const { return real_; }

 private:
  platform::Files& real_;
};

// An open file that passes every call on to another and keeps track of the position: the
// base of doubles that change what a read or a write does.
class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}

  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    const platform::OsError e = file_->read(buffer, n, got);
    pos_ += got;
    return e;
  }
  platform::OsError write(const void* data, std::size_t n) override {
    const platform::OsError e = file_->write(data, n);
    if (!e) pos_ += n;
    return e;
  }
  platform::OsError seek(std::uint64_t offset) override {
    pos_ = offset;
    return file_->seek(offset);
  }
  platform::OsError truncate() override { return file_->truncate(); }
  platform::OsError length(std::uint64_t& out) override { return file_->length(out); }
  platform::OsError flush() override { return file_->flush(); }

 protected:
  /// Where the next read or write goes.
  std::uint64_t position() const { return pos_; }

 private:
  std::unique_ptr<platform::File> file_;
  std::uint64_t pos_ = 0;
};

}  // namespace testing_support
