// Creation of a table from a one-line field list ("tworz": create), by way of a temporary
// structure table, and the retrying open used for it.
#pragma once

#include <string_view>

#include "console/terminal.h"
#include "platform/platform.h"
#include "settings/table_store.h"

namespace settings {

/// Slots tried, in order, for the temporary structure table.
constexpr int kSpareSlotFirst = 88;
constexpr int kSpareSlotLast = 98;

/// NET_USE ("network use"): opens table `file` under alias `nazwa` ("name") in the current
/// slot, exclusively or shared as `ex_use` says. An open that meets a file held by another process is
/// tried again after a one-second wait (a key ends the wait early and is used up), `wait`
/// attempts in all, without end when `wait` is 0. False when every attempt met a held
/// file; true otherwise (other failures have gone through the error report).
bool NET_USE(console::Terminal& term, TableStore& store, std::string_view file,
             std::string_view nazwa, Sharing ex_use, int wait);

/// TWORZ: creates the table a definition names, replacing an existing one:
/// "name,FIELD,type,length,decimals,FIELD,type,length,decimals,...". The temporary
/// structure table is strukt + two digits + ".dbf", the digits being the clock's seconds,
/// or the two-digit text of `number` when it is not 0. False, after the message
/// "Plik strukt.dbf niedostepny" ("file not available"), when the structure table cannot
/// be opened. The caller's current slot is current again afterwards.
bool TWORZ(platform::System& system, console::Terminal& term, TableStore& store,
           std::string_view definition, int number = 0);

/// The field list of a definition (the text after the table name), as TWORZ parses it.
std::vector<FieldDef> parse_field_list(std::string_view rest);

}  // namespace settings
