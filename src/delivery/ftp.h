// FTP upload of the main archive through the operating system's FTP client: a command
// script is written into ftp1.txt, the client runs it, and the script (which holds the
// password) is deleted once the client has ended. When the data directory cannot take the
// scripts (a full disk), they are written in the system's temporary folder instead. As the
// client's exit status says nothing about the transfer, a second, quiet session of the
// client then asks the server for the size of the uploaded file; when the server will not
// tell it, a third asks for a listing of the file. The log tells one of three outcomes:
// confirmed, NOT confirmed (the server shows the upload failed, or the client did), or not
// confirmable (the server refuses or does not know every query that could tell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_record.h"
#include "common/run_vars.h"
#include "console/terminal.h"
#include "delivery/tries.h"
#include "platform/platform.h"

namespace delivery {

/// The script file of the FTP client, in the data directory.
constexpr std::string_view kFtpScript = "ftp1.txt";
/// The script of the session that asks for the size of the uploaded file (and then of the
/// one that asks for its listing) ...
constexpr std::string_view kFtpCheckScript = "ftp2.txt";
/// ... and the file that takes in what the client prints in such a session.
constexpr std::string_view kFtpCheckOutput = "ftp2out.txt";

/// The script, five lines separated by CR LF with none after the last:
/// "user " USER " " PASSWORD / "binary" / put "ARCHIVE" / "quit" / "cls". The user name
/// and the password keep their blanks, so with the stored widths the first line is 46
/// characters long. CR, LF and NUL in the values are written as blanks.
std::string ftp_script(const common::FtpSettings& ftp, std::string_view archive);

/// The script of the size query: the same first line, "binary" (servers answer SIZE in
/// binary mode only), "literal SIZE " and the archive name, "quit"; each line ends with
/// CR LF.
std::string ftp_check_script(const common::FtpSettings& ftp, std::string_view archive);

/// "ftp -n -s:SCRIPT " and the address with its blanks; "-s:SCRIPT" (a full path when the
/// script is in the temporary folder) and the address of `ftp` pass through the interpreter's
/// quoting, so that each reaches the client as one argument.
std::string ftp_command_line(platform::Shell& shell, const common::FtpSettings& ftp,
                             std::string_view script = kFtpScript);

/// The script of the listing query, asked when the server would not tell the size: the
/// same first line, "literal MLST " and the archive name (facts on the control
/// connection), "dir " and the archive name (a listing, printed by the client), "quit";
/// each line ends with CR LF.
std::string ftp_listing_script(const common::FtpSettings& ftp, std::string_view archive);

/// How one try of the upload ended.
struct UploadOutcome {
  common::UploadResult result = common::UploadResult::NotConfirmed;
  std::uint64_t bytes = 0;  ///< Confirmed: the size the server holds
  /// NotConfirmed: why, in the log's words; NotConfirmable: the server's reply;
  /// Confirmed: "" by the size, "by the listing" by a listing.
  std::string detail;
  /// NotConfirmed: false when another try would only fail the same way (the script that
  /// could not be written, after its error report was answered Default).
  bool worth_another_try = true;
  /// NotConfirmed: the server refused the login, no server was reached, or the client
  /// could not be started (TryOutcome::Refused).
  bool refused = false;
};

/// What a retry makes of a try: Done when confirmed or not checked, Again when NOT
/// confirmed (another try may mend it), GiveUp when not confirmable (another try would
/// only ask the same server the same) or NOT confirmed with no worth in another try.
TryOutcome try_outcome(const UploadOutcome& outcome);

/// The log's words: "uploaded, confirmed N bytes" (and " by the listing"), "uploaded, not
/// checked", "upload NOT confirmed: WHY", or "upload not confirmable: REPLY" with the way to
/// switch the check off.
std::string upload_words(const UploadOutcome& outcome);

/// One try of the upload of PLIK_ZIP: writes the script, runs the client (logging its exit
/// status as a note, `what` leading the line), then checks the upload as v.ini.upload_check
/// asks. Logs no verdict and records nothing: that is its caller's. Sets
/// ftp_client_command_line.
UploadOutcome upload_once(platform::System& sys, console::Terminal& term, common::RunVars& v,
                          const std::string& what, int limit_seconds = 0);

/// COP_FTP_ZIP ("copy by FTP the ZIP"): uploads PLIK_ZIP to the address of the FTP
/// settings as their user with their password and checks the upload. Does nothing when the
/// address is empty. An upload NOT
/// confirmed is tried again (delivery/tries.h), each try under a time limit that grows
/// with the archive's size; not confirmable is not, since the server would only refuse
/// the same query again. Logs the client's exit status and each try's outcome; the last
/// try's "upload NOT confirmed" or "upload not confirmable" is a problem of the run. The
/// last try is recorded for the summary. Sets ftp_client_command_line.
void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v);

/// Deletes what a run that was killed may have left of the FTP scripts, the size query's
/// output, the check-in ping's files and rclone's captured output; the first thing every run
/// does.
void remove_left_secrets(platform::Files& files, const common::RunContext& run);

}  // namespace delivery
