// FTP upload of the main archive through the operating system's FTP client: a command
// script is written into ftp1.txt, the client runs it, and the script (which holds the
// password) is deleted once the client has ended.
#pragma once

#include <string>
#include <string_view>

#include "common/run_vars.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// The script file of the FTP client, in the data directory.
constexpr std::string_view kFtpScript = "ftp1.txt";

/// The script, five lines separated by CR LF with none after the last:
/// "user " USER " " PASSWORD / "binary" / put "ARCHIVE" / "quit" / "cls". The user name
/// and the password keep their blanks, so with the stored widths the first line is 46
/// characters long. A line break inside a value would start a client command of its own,
/// so CR and LF in the values are written as blanks.
std::string ftp_script(const common::RunVars& v);

/// "ftp -n -s:ftp1.txt " and the address with its blanks; the address itself passes
/// through the interpreter's quoting, so that it reaches the client as one argument.
std::string ftp_command_line(platform::Shell& shell, const common::RunVars& v);

/// COP_FTP_ZIP ("copy by FTP the ZIP"): uploads PLIK_ZIP to FTP_ADRES as FTP_USER with
/// FTP_HASLO. Does nothing when FTP_ADRES is empty. The outcome is not examined. Sets DBF.
void COP_FTP_ZIP(platform::System& sys, console::Terminal& term, common::RunVars& v);

}  // namespace delivery
