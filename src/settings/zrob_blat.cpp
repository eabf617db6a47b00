#include "settings/zrob_blat.h"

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

// Labels, 33 characters each, so that every field starts at column 44.
constexpr std::string_view kLabelKopieDo{"Gdzie kopiowac ZIPy, np. C:\\ZIP :"};
constexpr std::string_view kLabelEmailDo{"Gdzie wysylac ZIPy, adres e_mail:"};
constexpr std::string_view kLabelEmailZ{"Twoj login,         adres e_mail:"};
constexpr std::string_view kLabelSmtp{"Serwer smtp                     :"};
constexpr std::string_view kLabelPort{"Port                            :"};
constexpr std::string_view kLabelPokazac{"pokazac haslo ?                 :"};
constexpr std::string_view kLabelHaslo{"Twoje haslo do skrzynki         :"};
constexpr std::string_view kLabelFtpAdres{"FTP                    Adres_FTP:"};
constexpr std::string_view kLabelFtpUser{"                       User  FTP:"};
constexpr std::string_view kLabelFtpHaslo{"                       Haslo_FTP:"};
static_assert(kLabelKopieDo.size() == 33 && kLabelEmailDo.size() == 33 &&
              kLabelEmailZ.size() == 33 && kLabelSmtp.size() == 33 && kLabelPort.size() == 33 &&
              kLabelPokazac.size() == 33 && kLabelHaslo.size() == 33 &&
              kLabelFtpAdres.size() == 33 && kLabelFtpUser.size() == 33 &&
              kLabelFtpHaslo.size() == 33);

// The show-password field takes blank, T or N only.
bool show_password_valid(const std::string& value) {
  return value.size() == 1 && std::string_view(" TN").find(value[0]) != std::string_view::npos;
}

void frame(console::Terminal& term, int top, int left, int bottom, int right, FrameStyle style) {
  term.set_colour(kFrameColours);
  term.frame(top, left, bottom, right, style);
  term.set_colour("");
}

std::string labelled(std::string_view label, std::string_view value) {
  return std::string(label) + " " + std::string(value);
}

}  // namespace

std::string access_code(const platform::DateTime& now) {
  return std::string(kAccessWord) + common::chars(common::date_text(now), 1, 2) +
         common::chars(common::time_text(now), 1, 2);
}

bool ZROB_BLAT_DBF(platform::System& system, console::Terminal& term, console::Form& form,
                   common::RunVars& v) {
  console::Called called("ZROB_BLAT_DBF");
  term.set_colour("");
  term.clear_screen();
  form.clear_gets();

  const platform::DateTime now = system.clock.now();
  term.say(1, 70, common::time_text(now));
  term.say(2, 60, common::date_text(now));
  if (!console::HASLO(term, form, access_code(now))) return false;

  TableStore store(system, term);
  OTWORZ_BLAT(system, term, store);

  v.M_KOPIE_DO = store.read(KOPIE_DO);
  if (common::trim(v.M_KOPIE_DO).empty()) v.M_KOPIE_DO = common::pad(kDefaultCopyFolder, kWide);
  v.M_EMAIL_DO = store.read(E_MAIL_DO);
  v.M_EMAIL_Z = store.read(E_MAIL_Z);
  v.M_HASLO = MOJ_DECODE(store.read(HASLO));
  v.M_SMTP = store.read(SMTP);
  v.M_PORT = store.read(PORT);
  v.FTP_ADRES = store.read(ADRES_FTP);
  v.FTP_USER = store.read(USER_FTP);
  v.FTP_HASLO = MOJ_DECODE2(store.read(HASLO_FTP));
  v.M_POKAZAC = 'N';

  // The form, top to bottom; each field shows its value as it is placed. The screen is
  // shown whole, once it is drawn.
  {
    const console::Terminal::Batch drawing(term);
    frame(term, 3, 5, 5, 77, FrameStyle::Double);
    term.say(4, kNumberCol, "1)");
    term.say(4, kLabelCol, kLabelKopieDo);
    form.get(4, kFieldCol, v.M_KOPIE_DO, Mask::any(kWide));
    frame(term, 6, 5, 18, 77, FrameStyle::Double);
    term.say(7, kNumberCol, "2)");
    term.say(7, kLabelCol, kLabelEmailDo);
    form.get(7, kFieldCol, v.M_EMAIL_DO, Mask::any(kWide));
    frame(term, 8, 10, 8, 73, FrameStyle::Single);
    term.say(9, kLabelCol, kLabelEmailZ);
    form.get(9, kFieldCol, v.M_EMAIL_Z, Mask::any(kWide));
    term.say(11, kLabelCol, kLabelSmtp);
    form.get(11, kFieldCol, v.M_SMTP, Mask::any(kWide));
    term.say(13, kLabelCol, kLabelPort);
    form.get(13, kFieldCol, v.M_PORT, Mask::any(kPortWidth));
    term.say(15, kLabelCol, kLabelPokazac);
    form.get(15, kFieldCol, v.M_POKAZAC, Mask::capitals(1), show_password_valid);
    frame(term, 16, 10, 16, 73, FrameStyle::Single);
    term.say(17, kLabelCol,
             labelled(kLabelHaslo, std::string(common::trim(v.M_HASLO).size(), '*')));
    frame(term, 19, 5, 23, 77, FrameStyle::Double);
    term.say(20, kNumberCol, "3)");
    term.say(20, kLabelCol, labelled(kLabelFtpAdres, v.FTP_ADRES));
    term.say(21, kLabelCol, labelled(kLabelFtpUser, v.FTP_USER));
    term.say(22, kLabelCol, labelled(kLabelFtpHaslo, v.FTP_HASLO));
  }

  // First step: the plain settings. However it ends, the screen goes on.
  form.read();
  form.clear_gets();

  // Second step: the mail password, in plain text or masked.
  v.M_HASLO = common::pad(v.M_HASLO, kWide);
  v.L_HASLO = v.M_HASLO;
  if (v.M_POKAZAC == "T") {
    term.say(17, kLabelCol, kLabelHaslo);
    form.get(17, kFieldCol, v.M_HASLO, Mask::any(kWide));
    form.read();
    form.clear_gets();
  } else {
    v.M_HASLO = console::GET_HASLO(term, form, 17, kFieldCol);
    if (common::trim(v.M_HASLO).empty()) v.M_HASLO = v.L_HASLO;  // nothing typed: kept
  }
  term.set_colour("");

  // Third step: the FTP settings.
  frame(term, 19, 5, 23, 77, FrameStyle::Double);
  term.say(20, kNumberCol, "3)");
  term.say(20, kLabelCol, kLabelFtpAdres);
  form.get(20, kFieldCol, v.FTP_ADRES, Mask::any(kWide));
  term.say(21, kLabelCol, kLabelFtpUser);
  form.get(21, kFieldCol, v.FTP_USER, Mask::any(kWide));
  v.FTP_HASLO = common::pad(v.FTP_HASLO, kFtpPasswordWidth);
  term.say(22, kLabelCol, kLabelFtpHaslo);
  form.get(22, kFieldCol, v.FTP_HASLO, Mask::any(kFtpPasswordWidth));
  const int ended_by = form.read();
  form.clear_gets();

  if (ended_by != platform::key::kEsc) {
    console::OKNO(term, "Zapisalem");
    store.write(KOPIE_DO, v.M_KOPIE_DO);
    store.write(E_MAIL_DO, v.M_EMAIL_DO);
    store.write(E_MAIL_Z, v.M_EMAIL_Z);
    store.write(HASLO, MOJ_ENCODE(v.M_HASLO));
    store.write(SMTP, v.M_SMTP);
    store.write(PORT, v.M_PORT);
    store.write(HASLO_FTP, MOJ_DECODE2(v.FTP_HASLO));
    store.write(ADRES_FTP, v.FTP_ADRES);
    store.write(USER_FTP, v.FTP_USER);
  } else {
    console::OKNO(term, "nie zapisalem");
  }
  store.close();
  return true;
}

}  // namespace settings
