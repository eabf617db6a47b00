// How a Windows name is found on Linux: backslashes separate folders, a drive letter maps
// to a folder under the drive root, and a name that does not exist as spelt is looked up
// without regard to letter case, folder by folder.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

/// The drive root: $ZIPKOPIA_DRIVES, or ~/.zipkopia/drives when unset.
std::string drive_root();

/// The Linux path of a Windows name. Each existing component is matched without regard
/// to letter case when it does not exist as spelt; a missing component is kept as given.
/// A name beginning with a backslash starts at the root of the current drive: the drive
/// whose folder under the drive root holds the current directory, or C: when the current
/// directory is not inside the drive root. A name beginning with a slash is a host path.
std::string resolve(std::string_view windows_name);

/// Windows wildcard match ("*" any run, "?" one character), letter case ignored.
bool wildcard_match(std::string_view pattern, std::string_view name);

/// The Windows error number for an errno value.
int win_error_of_errno(int err);

}  // namespace platform::posix
