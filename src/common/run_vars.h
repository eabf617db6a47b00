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

struct RunVars {
  /// The run's log and trail of calls, which every step hands down.
  RunContext run;

  // Fixed at the start of the run.
  std::string PLIK_ZAM;                      ///< order-documents archive name ("plik": file)
  std::string PLIK_POJ;                      ///< containers archive name
  std::string PLIK_NOR;                      ///< shared-tables archive name
  std::string ZIP_HASLO;                     ///< archive password ("haslo": password); empty: none
  std::string FTP_HASLO = std::string(kFtpPasswordWidth, ' ');  ///< FTP password, plain text
  std::string FTP_ADRES = std::string(kTextWidth, ' ');         ///< FTP server address
  std::string FTP_USER = std::string(kTextWidth, ' ');          ///< FTP user name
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
  std::string M_EMAIL_DO;  ///< recipient
  std::string M_EMAIL_Z;   ///< sender and login
  std::string M_HASLO;     ///< mail password, plain text
  std::string M_SMTP;
  std::string M_PORT;
  /// The delivery found the settings table held by another program (an open settings
  /// screen) and went on without it.
  bool settings_held = false;

  /// Destinations (delivery/tries.h) that refused every try of a delivery tonight: their
  /// further deliveries get one try. Kept by the tries, whatever the delivery's RunVars.
  mutable std::set<std::string> refused_destinations;

  // Mail and FTP command lines.
  std::string PLIK_TXT;  ///< mail body file name
  std::string AAA;       ///< mailer command line of the current mail
  std::string DBF;       ///< FTP command line

  // Settings screen.
  std::string M_POKAZAC;  ///< "pokazac": show the password? T/N
  std::string L_HASLO;    ///< mail password before the password step
};

}  // namespace common
