// Files on Windows: CreateFileW share modes give the sharing the program relies on (an
// exclusive open shares nothing, so a second open meets error 32), error numbers are
// GetLastError's as they come, names go to the system as UTF-16.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/cp852.h"
#include "platform/win32/win32.h"

namespace platform::win32 {
namespace {

OsError last_error() { return OsError{static_cast<int>(::GetLastError())}; }

DateTime local_time(const FILETIME& utc) {
  SYSTEMTIME system{}, local{};
  if (!::FileTimeToSystemTime(&utc, &system) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &system, &local))
    return DateTime{};
  return DateTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                  local.wSecond};
}

class WinFile : public File {
 public:
  explicit WinFile(HANDLE handle) : handle_(handle) {}
  ~WinFile() override { ::CloseHandle(handle_); }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    DWORD done = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!::ReadFile(handle_, buffer, want, &done, nullptr)) return last_error();
    got = done;
    return {};
  }
  OsError write(const void* data, std::size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
      DWORD done = 0;
      if (!::WriteFile(handle_, p, want, &done, nullptr)) return last_error();
      if (done == 0) return OsError{kWriteFault};
      p += done;
      n -= done;
    }
    return {};
  }
  OsError seek(std::uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return last_error();
    return {};
  }
  OsError truncate() override {
    if (!::SetEndOfFile(handle_)) return last_error();
    return {};
  }
  OsError length(std::uint64_t& out) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) return last_error();
    out = static_cast<std::uint64_t>(size.QuadPart);
    return {};
  }
  OsError flush() override {
    if (!::FlushFileBuffers(handle_)) return last_error();
    return {};
  }

 private:
  HANDLE handle_;
};

// A file read without the system's cache. Such reads must start at a multiple of the
// sector size, ask for a multiple of it and go into memory aligned to it; this file reads
// whole aligned spans into a buffer of its own and answers every read from there.
class UncachedFile : public File {
 public:
  explicit UncachedFile(HANDLE handle)
      : handle_(handle),
        span_(static_cast<char*>(
            ::VirtualAlloc(nullptr, kSpan, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~UncachedFile() override {
    if (span_) ::VirtualFree(span_, 0, MEM_RELEASE);
    ::CloseHandle(handle_);
  }
  UncachedFile(const UncachedFile&) = delete;
  UncachedFile& operator=(const UncachedFile&) = delete;

  OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    if (!span_) return OsError{ERROR_NOT_ENOUGH_MEMORY};
    if (n == 0) return {};
    if (pos_ < start_ || pos_ >= start_ + filled_) {
      const std::uint64_t aligned = pos_ & ~std::uint64_t{kSector - 1};
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(aligned);
      if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return last_error();
      DWORD done = 0;
      if (!::ReadFile(handle_, span_, kSpan, &done, nullptr)) return last_error();
      start_ = aligned;
      filled_ = done;
      if (pos_ >= start_ + filled_) return {};  // the file ends before pos_
    }
    const std::size_t offset = static_cast<std::size_t>(pos_ - start_);
    got = std::min<std::size_t>(n, filled_ - offset);
    std::memcpy(buffer, span_ + offset, got);
    pos_ += got;
    return {};
  }
  OsError write(const void*, std::size_t) override { return OsError{kAccessDenied}; }
  OsError seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  OsError truncate() override { return OsError{kAccessDenied}; }
  OsError length(std::uint64_t& out) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) return last_error();
    out = static_cast<std::uint64_t>(size.QuadPart);
    return {};
  }
  OsError flush() override { return {}; }

 private:
  static constexpr std::size_t kSector = 4096;  // a multiple of every sector size in use
  static constexpr DWORD kSpan = 1 << 20;
  HANDLE handle_;
  char* span_;
  std::uint64_t pos_ = 0, start_ = 0;
  std::size_t filled_ = 0;
};

// Calls visit for every entry FindFirstFileW finds for the pattern; stops when visit
// answers false.
template <typename Visit>
void find(std::string_view pattern, Visit visit) {
  WIN32_FIND_DATAW data;
  const HANDLE h = ::FindFirstFileW(wide(pattern).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!visit(data)) break;
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
}

bool is_folder(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume and file index of a file (a link is followed), without disturbing anyone
// who holds it.
bool identify(std::string_view name, BY_HANDLE_FILE_INFORMATION& out) {
  const HANDLE h = ::CreateFileW(wide(name).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, &out) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

HANDLE create_new(std::string_view name, bool inheritable, OsError& error) {
  const std::wstring path = wide(name);
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = inheritable ? TRUE : FALSE;
  // Whatever stands under the name goes first (a link as the link itself); CREATE_NEW
  // then fails on anything planted in between instead of opening it. A few rounds, then
  // the name is taken as occupied.
  // A file another program holds, or a folder, cannot be deleted: that refusal is the
  // answer, rather than the "file exists" of the create.
  for (int round = 0; round < 3; ++round) {
    OsError refused;
    if (!::DeleteFileW(path.c_str())) {
      refused = last_error();
      if (refused.code == kFileNotFound || refused.code == kPathNotFound) refused = {};
    }
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &security,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    error = last_error();
    if (error.code != kFileExists && error.code != kAlreadyExists) return INVALID_HANDLE_VALUE;
    if (refused) {
      error = refused;
      return INVALID_HANDLE_VALUE;
    }
  }
  return INVALID_HANDLE_VALUE;
}

namespace {

class WinFiles : public Files {
 public:
  bool exists_file(std::string_view name) override {
    if (name.empty() || name.size() >= 255 || name.back() == '\\' || name.back() == '/')
      return false;
    bool found = false;
    find(name, [&](const WIN32_FIND_DATAW& data) {
      found = !is_folder(data);
      return !found;
    });
    return found;
  }

  std::vector<std::string> list(std::string_view pattern) override {
    return listed(pattern, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }

  std::vector<std::string> list_any(std::string_view pattern) override {
    return listed(pattern, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }

  EntryKind kind(std::string_view name) override {
    const DWORD attributes = ::GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Device;
    return EntryKind::File;
  }

  OsError remove(std::string_view name) override {
    if (!::DeleteFileW(wide(name).c_str())) return last_error();
    return {};
  }

  // A copy loop rather than CopyFileW, so that a failure says where it happened.
  CopyResult copy(std::string_view from, std::string_view to) override {
    Opened source = open(from, OpenMode::Read);
    if (!source.file) return {CopyStage::OpenSource, source.error};
    // A target that is the source itself (another spelling, a link) would be deleted by
    // the create below: refused as the sharing violation the open source means.
    if (same_file(from, to)) return {CopyStage::CreateTarget, OsError{kSharingViolation}};
    // Made new: a link under the name is removed, never written through, and a file
    // another program holds is not touched.
    OsError refused;
    const HANDLE out = create_new(to, /*inheritable=*/false, refused);
    if (out == INVALID_HANDLE_VALUE) return {CopyStage::CreateTarget, refused};
    WinFile target(out);
    std::vector<char> buffer(65536);
    while (true) {
      std::size_t got = 0;
      if (OsError e = source.file->read(buffer.data(), buffer.size(), got))
        return {CopyStage::Write, e};
      if (got == 0) break;
      if (OsError e = target.write(buffer.data(), got)) return {CopyStage::Write, e};
    }
    if (OsError e = target.flush()) return {CopyStage::Write, e};
    return {};
  }

  OsError rename(std::string_view from, std::string_view to) override {
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return last_error();
    return {};
  }

  // The write-through rename has put the folder's entry on the device.
  OsError sync_folder(std::string_view) override { return {}; }

  bool same_file(std::string_view a, std::string_view b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identify(a, ia) && identify(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }

  OsError make_dir(std::string_view name) override {
    if (!::CreateDirectoryW(wide(name).c_str(), nullptr)) return last_error();
    return {};
  }

  Opened open(std::string_view name, OpenMode mode) override {
    if (mode == OpenMode::CreateNew || mode == OpenMode::CreateNewPrivate) {
      OsError error;
      const HANDLE h = create_new(name, /*inheritable=*/false, error);
      if (h == INVALID_HANDLE_VALUE) return {nullptr, error};
      return {std::make_unique<WinFile>(h), {}};
    }
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
      case OpenMode::Read:
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        break;
      case OpenMode::ReadFromDevice:
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        flags |= FILE_FLAG_NO_BUFFERING;
        break;
      case OpenMode::ReadRegular:
        // The reparse point itself is opened, never what it points to.
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
      case OpenMode::Exclusive: break;
      case OpenMode::Shared: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
      case OpenMode::CreateExclusive: disposition = CREATE_ALWAYS; break;
      case OpenMode::ExclusiveOrCreate: disposition = OPEN_ALWAYS; break;
      case OpenMode::CreateNew:
      case OpenMode::CreateNewPrivate: break;  // made above
    }
    const HANDLE h = ::CreateFileW(wide(name).c_str(), access, share, nullptr, disposition,
                                   flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
    if (mode == OpenMode::ReadRegular) {
      BY_HANDLE_FILE_INFORMATION about;
      if (!::GetFileInformationByHandle(h, &about)) {
        const OsError err = last_error();
        ::CloseHandle(h);
        return {nullptr, err};
      }
      if (about.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return {nullptr, OsError{(about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                     ? kStoppedOnSymlink
                                     : kAccessDenied}};
      }
    }
    if (mode == OpenMode::ReadFromDevice) return {std::make_unique<UncachedFile>(h), {}};
    return {std::make_unique<WinFile>(h), {}};
  }

  OsError free_space(std::string_view folder, std::uint64_t& out) override {
    out = 0;
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(wide(folder.empty() ? "." : folder).c_str(), &available,
                               nullptr, nullptr))
      return last_error();
    out = available.QuadPart;
    return {};
  }

  OsError info(std::string_view name, FileInfo& out) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide(name).c_str(), GetFileExInfoStandard, &data))
      return last_error();
    out.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    out.modified = local_time(data.ftLastWriteTime);
    return {};
  }

 private:
  // The names matching the pattern but those with an attribute of `skip` ("." and ".."
  // never).
  std::vector<std::string> listed(std::string_view pattern, DWORD skip) {
    std::vector<std::string> names;
    find(pattern, [&](const WIN32_FIND_DATAW& data) {
      std::string name = narrow(data.cFileName);
      if ((data.dwFileAttributes & skip) == 0 && name != "." && name != "..")
        names.push_back(std::move(name));
      return true;
    });
    return names;
  }
};

class WinClock : public Clock {
 public:
  DateTime now() override {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

}  // namespace

std::wstring wide(std::string_view cp852_text) {
  std::wstring out;
  out.reserve(cp852_text.size());
  for (const char c : cp852_text)
    out.push_back(static_cast<wchar_t>(unicode_of_cp852(static_cast<std::uint8_t>(c))));
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out.push_back(static_cast<char>(cp852_of_unicode(c)));
  return out;
}

Files& files() {
  static WinFiles instance;
  return instance;
}

Clock& clock() {
  static WinClock instance;
  return instance;
}

}  // namespace platform::win32

namespace platform {
Files& native_files() { return win32::files(); }
}  // namespace platform
