#include "platform/posix/names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The name of an entry of folder dir that equals name without regard to case, or name.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (const dirent* e = ::readdir(d)) {
    if (same_ignoring_case(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The letter (small) of the current drive: the drive whose folder under the drive root
// holds the current directory, or c when the current directory is not inside the root.
char current_drive() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) return 'c';
  const fs::path root = fs::weakly_canonical(drive_root(), error);
  if (error) return 'c';
  const fs::path inside = current.lexically_relative(root);
  if (inside.empty() || inside == ".") return 'c';
  const std::string first = inside.begin()->string();
  if (first.size() != 1 || !std::isalpha(static_cast<unsigned char>(first[0]))) return 'c';
  return static_cast<char>(std::tolower(static_cast<unsigned char>(first[0])));
}

}  // namespace

std::string drive_root() {
  if (const char* root = std::getenv("ZIPKOPIA_DRIVES"); root && *root) return root;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.zipkopia/drives";
}

std::string resolve(std::string_view windows_name) {
  std::string name(windows_name);
  // A name from the root of the current drive (\KOPIE) is that drive's: as C:\KOPIE when
  // the data directory is not inside a drive folder.
  if (!name.empty() && name[0] == '\\') name.insert(0, {current_drive(), ':'});
  std::string base;  // folder the components are looked up in ("" = current directory)
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    base = drive_root() + "/" + letter;
    // Drive C: is always there on Windows (it holds C:\ZIP, the default copy folder): its
    // folder is made when first named. Other drives exist only when their folder does.
    if (letter == 'c') {
      std::error_code ignored;
      std::filesystem::create_directories(base, ignored);
    }
    name.erase(0, 2);
  } else if (!name.empty() && name[0] == '/') {
    base = "/";  // a Linux path: the host's own
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);

  // A name spelt as it stands on the disk (as nearly every name is) is looked up once,
  // whole: every folder on its way is then there as spelt too. Otherwise each part is
  // looked for in turn, letter case ignored where it is not there as spelt.
  const auto join = [](const std::string& folder, const std::string& p) {
    return folder.empty() ? p : (folder == "/" ? "/" + p : folder + "/" + p);
  };
  std::string path = base;
  for (const std::string& p : parts) path = join(path, p);
  if (parts.empty() || !exists(path)) {
    path = base;
    for (const std::string& p : parts) {
      std::string candidate = join(path, p);
      if (p != "." && p != ".." && !exists(candidate))
        candidate = join(path, find_ignoring_case(path, p));
      path = candidate;
    }
  }
  if (!name.empty() && (name.back() == '\\' || name.back() == '/') && path != "/") path += "/";
  return path.empty() ? "." : path;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  auto eq = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int win_error_of_errno(int err) {
  switch (err) {
    case 0: return kNoError;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    case EEXIST: return kFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case ENAMETOOLONG: return kFilenameTooLong;
    case EINVAL: return kInvalidParameter;
    case EIO: return kWriteFault;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    default: return kGenFailure;  // the catch-all
  }
}

}  // namespace platform::posix
