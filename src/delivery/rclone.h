// The rclone delivery: tonight's main archive (or all of tonight's archives) stored at an
// rclone remote (object storage, SFTP, FTPS, WebDAV and the rest rclone speaks), and then
// proven: rclone compares the stored file with the archive by a hash both sides have, or
// by reading it back. A size alone never counts as proof.
//
// The program never holds a credential of the remote: the remote is defined in rclone's
// config (its own, or the one the settings file names), which the program only names and
// never writes. A config kept under a password is opened by rclone through the variable
// RCLONE_CONFIG_PASS, set by the administrator on the scheduled task; rclone is told never
// to ask for it. A remote written as a connection string (settings on the command line)
// is refused, so neither the log nor a command line ever carries a setting of the remote.
#pragma once

#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// Where rclone's own output goes while it runs; read, then removed.
constexpr std::string_view kRcloneOutput = "zkrclone.txt";

/// Why the remote cannot be used (it carries settings of its own: a ',' in the remote's
/// name before its ':', as in `name,user=x:path`), or "" when it can.
std::string remote_refusal(std::string_view remote);

/// The stored file's name at the remote: REMOTE/NAME (no '/' added after a bare
/// `name:` or a trailing '/').
std::string remote_file(std::string_view remote, std::string_view name);

/// The command line that stores `archive` at the remote: rclone copyto, every file sent
/// again (nothing skipped on size and time), rclone's own retries and waits bounded.
std::string rclone_store_line(platform::Shell& shell, std::string_view program,
                              const common::SettingsFile& ini, std::string_view archive);

/// The command line that compares the stored file with `archive`: rclone check of that
/// one file, listing each file's verdict, by hash or (download) by reading it back.
std::string rclone_check_line(platform::Shell& shell, std::string_view program,
                              const common::SettingsFile& ini, std::string_view archive,
                              bool download);

/// What rclone's check printed, read for one file.
struct CheckVerdict {
  bool confirmed = false;
  /// No hash both sides have: rclone compared sizes only. Not a proof; read it back.
  bool no_common_hash = false;
  std::string how;  ///< when confirmed: "MD5", "SHA-1" ... or "download"
  std::string why;  ///< when not: in the log's words
};

/// The verdict of a check of `name` from its output and exit status (0: rclone found no
/// difference). Confirmed only when rclone named the file as matching, and named the
/// hash it used or read the file back.
CheckVerdict read_check(std::string_view output, std::string_view name, bool download,
                        int exit_status);

/// rclone's own words for what went wrong (its last "Failed to" line, else its first
/// ERROR line), at most 200 characters, with anything that looks like a credential as
/// **** (see masked()).
std::string rclone_error(std::string_view output);

/// The text with credential-like values as ****: the value after a word ending in pass,
/// password, secret, token, key, auth, authorization or signature and a '=' or ':', and
/// the user part of a URL.
std::string masked(std::string_view text);

/// Stores and proves tonight's archives when the settings file names a remote: each
/// archive through the delivery's tries, logged (`rclone NAME: stored at REMOTE,
/// confirmed by MD5`, or a problem `... NOT confirmed: WHY`) and recorded. An archive the
/// run did not finish, a missing rclone and a refused remote are problems (status 2).
void rclone_delivery(platform::System& sys, console::Terminal& term, common::RunVars& v);

}  // namespace delivery
