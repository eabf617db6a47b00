#include "settings/zrob_blat.h"

#include <iterator>
#include <utility>

#include "common/helpers.h"
#include "console/error_report.h"
#include "console/haslo.h"
#include "console/okno.h"
#include "settings/scramble.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"

namespace settings {
namespace {

using console::FrameStyle;
using console::Mask;

constexpr std::string_view kFrameColours = "B+/N";
constexpr int kFieldCol = 44;
constexpr int kLabelCol = 10;
constexpr int kNumberCol = 7;
using common::kFtpPasswordWidth;
constexpr std::size_t kWide = common::kTextWidth;
constexpr std::size_t kPortWidth = 5;

// The labels are 33 characters each, so that every field starts at column 44.
constexpr std::size_t kLabelWidth = 33;

// How a value is kept in the table: as it is, or scrambled (two ways, one per password).
enum class Stored { Plain, MailPassword, FtpPassword };

// When the form lets a value be edited: in the first step with the plain settings, in the
// second (the mail password) or in the third (FTP).
enum class Step { Plain, Password, Ftp };

// The show-password field takes blank, T or N only.
bool show_password_valid(const std::string& value) {
  return value.size() == 1 && std::string_view(" TN").find(value[0]) != std::string_view::npos;
}

// One value of the form: its row and label, the screen's value it edits, the table
// field it is loaded from and saved to (none for the show-password choice), its width,
// and how it is edited.
struct Setting {
  int row;
  std::string_view label;
  std::string ScreenValues::*value;
  std::string_view field;
  std::size_t width;
  Step step;
  Stored stored = Stored::Plain;
  Mask (*mask)(std::size_t width) = Mask::any;
  bool (*valid)(const std::string& value) = nullptr;
};

// The form, top to bottom.
constexpr Setting kSettings[] = {
    {4, "Gdzie kopiowac ZIPy, np. C:\\ZIP :", &ScreenValues::M_KOPIE_DO, KOPIE_DO, kWide,
     Step::Plain},
    {7, "Gdzie wysylac ZIPy, adres e_mail:", &ScreenValues::M_EMAIL_DO, E_MAIL_DO, kWide,
     Step::Plain},
    {9, "Twoj login,         adres e_mail:", &ScreenValues::M_EMAIL_Z, E_MAIL_Z, kWide,
     Step::Plain},
    {11, "Serwer smtp                     :", &ScreenValues::M_SMTP, SMTP, kWide, Step::Plain},
    {13, "Port                            :", &ScreenValues::M_PORT, PORT, kPortWidth,
     Step::Plain},
    {15, "pokazac haslo ?                 :", &ScreenValues::M_POKAZAC, {}, 1, Step::Plain,
     Stored::Plain, Mask::capitals, show_password_valid},
    {17, "Twoje haslo do skrzynki         :", &ScreenValues::M_HASLO, HASLO, kWide,
     Step::Password, Stored::MailPassword},
    {20, "FTP                    Adres_FTP:", &ScreenValues::FTP_ADRES, ADRES_FTP, kWide,
     Step::Ftp},
    {21, "                       User  FTP:", &ScreenValues::FTP_USER, USER_FTP, kWide,
     Step::Ftp},
    {22, "                       Haslo_FTP:", &ScreenValues::FTP_HASLO, HASLO_FTP,
     kFtpPasswordWidth, Step::Ftp, Stored::FtpPassword},
};

constexpr bool labels_fit() {
  for (const Setting& s : kSettings)
    if (s.label.size() != kLabelWidth) return false;
  return true;
}
static_assert(labels_fit(), "every field starts at column 44");

constexpr std::size_t index_of(std::string ScreenValues::*value) {
  std::size_t i = 0;
  while (kSettings[i].value != value) ++i;  // past the end: not a constant, no build
  return i;
}
constexpr const Setting& kMailPassword = kSettings[index_of(&ScreenValues::M_HASLO)];

// The frames of the three sections and the lines between groups of fields.
struct Frame {
  int top, left, bottom, right;
  FrameStyle style;
};
constexpr Frame kFrames[] = {
    {3, 5, 5, 77, FrameStyle::Double},   {6, 5, 18, 77, FrameStyle::Double},
    {8, 10, 8, 73, FrameStyle::Single},  {16, 10, 16, 73, FrameStyle::Single},
    {19, 5, 23, 77, FrameStyle::Double},
};
constexpr Frame kFtpFrame = kFrames[4];
// The numbers of the sections, on the row of their first field.
constexpr std::pair<int, std::string_view> kNumbers[] = {{4, "1)"}, {7, "2)"}, {20, "3)"}};

void frame(console::Terminal& term, const Frame& f) {
  term.set_colour(kFrameColours);
  term.frame(f.top, f.left, f.bottom, f.right, f.style);
  term.set_colour("");
}

void number(console::Terminal& term, int row) {
  for (const auto& [at, text] : kNumbers)
    if (at == row) term.say(at, kNumberCol, text);
}

std::string labelled(std::string_view label, std::string_view value) {
  return std::string(label) + " " + std::string(value);
}

// A field of the form at its row, its label before it.
void get(console::Terminal& term, console::Form& form, ScreenValues& v, const Setting& s) {
  number(term, s.row);
  term.say(s.row, kLabelCol, s.label);
  form.get(s.row, kFieldCol, v.*s.value, s.mask(s.width),
           s.valid ? console::Form::Rule(s.valid) : console::Form::Rule());
}

// The record's values into the screen's, passwords unscrambled.
void load(TableStore& store, ScreenValues& v) {
  for (const Setting& s : kSettings) {
    if (s.field.empty()) continue;
    const std::string stored = store.read(s.field);
    switch (s.stored) {
      case Stored::Plain: v.*s.value = stored; break;
      case Stored::MailPassword: v.*s.value = MOJ_DECODE(stored); break;
      case Stored::FtpPassword: v.*s.value = MOJ_DECODE2(stored); break;
    }
  }
  if (common::trim(v.M_KOPIE_DO).empty()) v.M_KOPIE_DO = common::pad(kDefaultCopyFolder, kWide);
  v.M_POKAZAC = 'N';
}

// The screen's values back into the record, passwords scrambled.
void save(TableStore& store, const ScreenValues& v) {
  for (const Setting& s : kSettings) {
    if (s.field.empty()) continue;
    const std::string& value = v.*s.value;
    switch (s.stored) {
      case Stored::Plain: store.write(s.field, value); break;
      case Stored::MailPassword: store.write(s.field, MOJ_ENCODE(value)); break;
      case Stored::FtpPassword: store.write(s.field, MOJ_DECODE2(value)); break;
    }
  }
}

// The whole form, shown at once: the fields of the first step to be edited, the others
// with their values (the mail password as stars).
void draw(console::Terminal& term, console::Form& form, ScreenValues& v) {
  const console::Terminal::Batch drawing(term);
  std::size_t next_frame = 0;
  for (const Setting& s : kSettings) {
    // Each frame is drawn before the first field below its top.
    for (; next_frame < std::size(kFrames) && kFrames[next_frame].top < s.row; ++next_frame)
      frame(term, kFrames[next_frame]);
    switch (s.step) {
      case Step::Plain: get(term, form, v, s); break;
      case Step::Password:
        term.say(s.row, kLabelCol,
                 labelled(s.label, std::string(common::trim(v.*s.value).size(), '*')));
        break;
      case Step::Ftp:
        number(term, s.row);
        term.say(s.row, kLabelCol, labelled(s.label, v.*s.value));
        break;
    }
  }
}

// Second step: the mail password, in plain text or masked; nothing typed keeps it.
void edit_password(console::Terminal& term, console::Form& form, ScreenValues& v) {
  const Setting& haslo = kMailPassword;
  v.M_HASLO = common::pad(v.M_HASLO, kWide);
  v.L_HASLO = v.M_HASLO;
  if (v.M_POKAZAC == "T") {
    get(term, form, v, haslo);
    form.read();
    form.clear_gets();
  } else {
    v.M_HASLO = console::GET_HASLO(term, form, haslo.row, kFieldCol);
    if (common::trim(v.M_HASLO).empty()) v.M_HASLO = v.L_HASLO;
  }
  term.set_colour("");
}

// Third step: the FTP settings. Answers the key that ended the read.
int edit_ftp(console::Terminal& term, console::Form& form, ScreenValues& v) {
  frame(term, kFtpFrame);
  v.FTP_HASLO = common::pad(v.FTP_HASLO, kFtpPasswordWidth);
  for (const Setting& s : kSettings)
    if (s.step == Step::Ftp) get(term, form, v, s);
  const int ended_by = form.read();
  form.clear_gets();
  return ended_by;
}

}  // namespace

std::string access_code(const platform::DateTime& now) {
  return std::string(kAccessWord) + common::chars(common::date_text(now), 1, 2) +
         common::chars(common::time_text(now), 1, 2);
}

bool ZROB_BLAT_DBF(platform::System& system, console::Terminal& term, console::Form& form,
                   common::RunContext& run, ScreenValues& v) {
  console::Called called(run, "ZROB_BLAT_DBF");
  term.set_colour("");
  term.clear_screen();
  form.clear_gets();

  const platform::DateTime now = system.clock.now();
  term.say(1, 70, common::time_text(now));
  term.say(2, 60, common::date_text(now));
  if (!console::HASLO(term, form, access_code(now))) return false;

  TableStore store(system, term, run);
  OTWORZ_BLAT(system, term, store);
  load(store, v);
  draw(term, form, v);

  // First step: the plain settings. However it ends, the screen goes on.
  form.read();
  form.clear_gets();
  edit_password(term, form, v);
  if (edit_ftp(term, form, v) != platform::key::kEsc) {
    console::OKNO(term, "Zapisalem");  // "saved"
    save(store, v);
  } else {
    console::OKNO(term, "nie zapisalem");  // "not saved"
  }
  store.close();
  return true;
}

}  // namespace settings
