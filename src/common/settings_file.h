// The settings file ZIPKOPIA.INI in the data directory: what the one-record settings table
// cannot hold. A plain INI file for Notepad: [sections], `key = value` lines, `;` starting a
// comment anywhere on a line, section and key names in any letter case, UTF-8 with or
// without a byte order mark, lines ending in CR LF or LF.
//
// It is read once at the start of a run; the rest of the program gets the typed values of
// SettingsFile. A missing file means every default. A line the reader cannot use (an
// unknown section or key, a bad value, a line that is no `key = value`) is a warning in
// the run log naming its line number, and the key keeps its default; a warning never
// stops the run. A name or value a warning shows is cut after 60 characters. Values of secret keys (the ping address) never reach the log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace common {

struct RunContext;

/// When the notice mail goes out: after a run that ended with status 1 or 2 or logged a
/// warning (the default), after every run, or never.
enum class NoticeWhen { Failures, Always, Never };

/// The check-in monitor's kind: a check-in at ADDRESS/start and ADDRESS/STATUS with the log
/// block (healthchecks), or one push at the end, ADDRESS?status=up|down&msg=SUBJECT (kuma).
enum class PingStyle { Healthchecks, Kuma };

/// How the upload is confirmed: by the size the server reports, or not at all.
enum class UploadCheck { Size, Off };

/// The old copies read back a night: as many bytes as tonight's archives, a set number of
/// bytes, or none.
enum class RecheckBudget { Tonight, Bytes, Off };

/// Which archives go through rclone: the main archive (as the FTP upload), or all of them.
enum class RcloneArchives { Main, All };

/// How rclone proves the stored file: by the backend's hash, or by reading it back.
enum class RcloneCheck { Hash, Download };

/// Retention for one folder: keep the newest `keep` archives of each series and month and
/// the newest archive of each of the last `months` months. keep 0: no retention.
struct Retention {
  int keep = 0;
  int months = 24;
  bool operator==(const Retention&) const = default;
};

struct SettingsFile {
  static constexpr std::string_view kName = "ZIPKOPIA.INI";

  // [run]
  std::string office;        ///< office name (code page 852); empty: the computer's name
  unsigned threads = 0;      ///< compressing threads, 1-64; 0: not set (processor cores)
  int command_seconds = 0;   ///< fixed outside command time limit; 0: not set (size rule)
  int alert_seconds = 600;   ///< an unattended alert takes its unattended answer after this
  // [delivery]
  int tries = 3;                             ///< tries in all, for each mail and the upload
  std::vector<int> retry_seconds{60, 300};   ///< waits between tries; the last repeats
  UploadCheck upload_check = UploadCheck::Size;
  // [retention]
  Retention data_retention;    ///< the data directory's archives
  Retention backup_retention;  ///< the backup folder's copies
  bool retention_dry_run = false;  ///< log `would remove NAME`, remove nothing
  /// Every archive stamped less than this many days before tonight stays, whatever the
  /// keys above say (both folders).
  int retention_keep_days = 14;
  // [recheck]
  RecheckBudget recheck = RecheckBudget::Tonight;
  long long recheck_bytes = 0;  ///< with RecheckBudget::Bytes
  // [rclone]
  std::string rclone_remote;  ///< remote:path; empty: no rclone delivery
  std::string rclone_config;  ///< rclone's config file; empty: rclone's own
  RcloneArchives rclone_archives = RcloneArchives::Main;
  RcloneCheck rclone_check = RcloneCheck::Hash;
  // [notice]
  NoticeWhen notice_when = NoticeWhen::Failures;
  std::string notice_to;     ///< notice recipient; empty: E_MAIL_DO of the settings table
  std::string ping;          ///< check-in address (a secret); empty: no ping
  PingStyle ping_style = PingStyle::Healthchecks;
  // [monitor]
  bool event_log = true;     ///< one event per run in the system's log (Windows: Application)
  std::string textfile;      ///< the metrics file (code page 852); empty: none
};

/// One line of the file the reader could not use: its number (from 1) and what was wrong.
struct SettingsWarning {
  int line = 0;
  std::string text;
  bool operator==(const SettingsWarning&) const = default;
};

/// The settings in the text of a settings file; every line not used adds a warning. A bad
/// value of any [retention] key turns retention off for both folders: a mistyped key must
/// never make the program delete more than it was told.
SettingsFile parse_settings(std::string_view text, std::vector<SettingsWarning>& warnings);

/// Reads ZIPKOPIA.INI from the data directory and logs each warning in the run log as a
/// warning ("ZIPKOPIA.INI line N: ..."). No file: every default, nothing logged. A file
/// that exists but cannot be read, or something else under its name (a folder, a FIFO, a
/// link that leads to no file): every default and one warning.
SettingsFile read_settings_file(platform::Files& files, const RunContext& run);

}  // namespace common
