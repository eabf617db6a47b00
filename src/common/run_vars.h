// The run-wide variables: named values that live from the start of a run to its end and
// that every step of the run reads and writes. One fresh set per run (and per test).
// Texts are code page 852 bytes.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "common/run_context.h"
#include "common/settings_file.h"

namespace common {

/// Widths of the run-wide values kept filled with blanks: a settings text, the FTP
/// address and user and the main archive name; the FTP password.
constexpr std::size_t kTextWidth = 30;
constexpr std::size_t kFtpPasswordWidth = 20;
/// The fixed password of the archives when the marker file ZIPHASLO.TXT asks for one.
constexpr char kBuiltInPassword[] = "Tremol";

/// The mail settings of the settings table (E_MAIL_DO, E_MAIL_Z, HASLO, SMTP, PORT) as the
/// delivery loads them: trimmed, the password in plain text. The archives' mails and the
/// notice go with these.
struct MailSettings {
  std::string recipient;  ///< E_MAIL_DO
  std::string sender;     ///< E_MAIL_Z: sender and login
  std::string password;   ///< HASLO, plain text; may be empty
  std::string smtp;       ///< SMTP: the server
  std::string port;       ///< PORT
};

/// The FTP settings of the settings table (ADRES_FTP, USER_FTP, HASLO_FTP) as stored: filled
/// with blanks to their widths, the password in plain text. An address of blanks: no upload.
struct FtpSettings {
  std::string address = std::string(kTextWidth, ' ');
  std::string user = std::string(kTextWidth, ' ');
  std::string password = std::string(kFtpPasswordWidth, ' ');
};

struct RunVars {
  /// The run's log and trail of calls, which every step hands down.
  RunContext run;

  // Fixed at the start of the run.
  std::string PLIK_ZAM;                      ///< order-documents archive name ("plik": file)
  std::string PLIK_POJ;                      ///< containers archive name
  std::string PLIK_NOR;                      ///< shared-tables archive name
  std::string ZIP_HASLO;                     ///< archive password ("haslo": password); empty: none
  std::string PLIK_ZIP = std::string(kTextWidth, ' ');          ///< main archive name
  unsigned threads = 1;  ///< threads compressing a large table and reading archives back
  SettingsFile ini;      ///< ZIPKOPIA.INI as read at the start (defaults when absent)

  // Fixed while the month is chosen.
  std::string MM_RR;  ///< month text mm.rr ("miesiac.rok": month.year)
  std::string CC;     ///< candidate month folder
  std::string HH;     ///< the accepted month folder yy\mm
  std::string VV;     ///< "FF" or "VV": first two characters of the main archive name

  // Time stamp of the backup run.
  std::string C_DATA;  ///< yyyymmdd
  std::string C_CZAS;  ///< hhmm ("czas": time)

  // Delivery: copies ("kopie do": copies to) and loaded settings.
  std::string M_KOPIE_DO;
  MailSettings mail;
  FtpSettings ftp;
  /// The delivery found the settings table held by another program (an open settings
  /// screen) and went on without it.
  bool settings_held = false;

  /// Destinations (delivery/tries.h) that refused every try of a delivery tonight: their
  /// further deliveries get one try. Kept by the tries (delivery::night_tries).
  std::set<std::string> refused_destinations;

  // Mail and FTP command lines.
  std::string PLIK_TXT;             ///< mail body file name
  std::string mailer_command_line;  ///< the mailer command line of the last archive mailed
  std::string ftp_client_command_line;  ///< the FTP client's command line of the last upload
};

}  // namespace common
