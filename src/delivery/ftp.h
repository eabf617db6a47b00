// FTP upload of the main archive through the operating system's FTP client: a command
// script is written into ftp1.txt, the client runs it, and the script (which holds the
// password) is deleted once the client has ended. When the data directory cannot take the
// scripts (a full disk), they are written in the system's temporary folder instead. As the client's exit status says
// nothing about the transfer, a second, quiet session of the client then asks the server
// for the size of the uploaded file, and the run log tells whether it matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// The script file of the FTP client, in the data directory.
constexpr std::string_view kFtpScript = "ftp1.txt";
/// The script of the session that asks for the size of the uploaded file ...
constexpr std::string_view kFtpCheckScript = "ftp2.txt";
/// ... and the file that takes in what the client prints in that session.
constexpr std::string_view kFtpCheckOutput = "ftp2out.txt";

/// The script, five lines separated by CR LF with none after the last:
/// "user " USER " " PASSWORD / "binary" / put "ARCHIVE" / "quit" / "cls". The user name
/// and the password keep their blanks, so with the stored widths the first line is 46
/// characters long. CR, LF and NUL in the values are written as blanks.
std::string ftp_script(const common::RunVars& v);

/// The script of the size query: the same first line, "binary" (servers answer SIZE in
/// binary mode only), "literal SIZE " and the archive name, "quit"; each line ends with
/// CR LF.
std::string ftp_check_script(const common::RunVars& v);

/// "ftp -n -s:SCRIPT " and the address with its blanks; "-s:SCRIPT" (a full path when the
/// script is in the temporary folder) and the address pass through the interpreter's
/// quoting, so that each reaches the client as one argument.
std::string ftp_command_line(platform::Shell& shell, const common::RunVars& v,
                             std::string_view script = kFtpScript);

/// The size the server reported in what the client printed: the number of the first
/// reply line "213 N".
std::optional<std::uint64_t> reported_size(std::string_view client_output);
/// The server's answer worth showing in the log when no size came: the first reply line
/// with an error code (4xx, 5xx), else the last line printed, else "no reply".
std::string server_reply(std::string_view client_output);

/// COP_FTP_ZIP ("copy by FTP the ZIP"): uploads PLIK_ZIP to FTP_ADRES as FTP_USER with
/// FTP_HASLO, then confirms the upload by the size the server reports. Does nothing when
/// FTP_ADRES is empty. Logs the client's exit status and "uploaded, confirmed N bytes",
/// or "upload NOT confirmed". An upload not confirmed is tried again (delivery/tries.h),
/// each try under a time limit that grows with the archive's size; when the last try is
/// not confirmed either, that is a problem of the run. Sets DBF.
void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v);

/// Deletes what a run that was killed may have left of the FTP scripts, the size query's
/// output and the check-in ping's files; the first thing every run does.
void remove_left_secrets(platform::Files& files, const common::RunContext& run);

}  // namespace delivery
