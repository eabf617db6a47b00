// Masked password entry and the access check ("haslo": password).
//
// The masked entry reads a secret into a coloured bar one character at a time: each cycle
// places a one-character edit field behind what has been typed, reads it, and appends
// what it holds, showing every character as an asterisk. Backspace removes the last
// character through a key hook (CLEAR_GETS), Enter and Esc end the entry (Esc keeps what
// was typed), and the entry ends by itself when it is full.
#pragma once

#include <string>
#include <string_view>

#include "console/form.h"
#include "console/terminal.h"

namespace console {

/// Width of the text GET_HASLO reads (the mail password).
constexpr std::size_t kHasloWidth = 30;
/// Width of the text GET_HHHHH reads (the access code).
constexpr std::size_t kHhhhhWidth = 10;

/// GET_HASLO: reads up to 30 characters of any kind, stored as typed, into a bar at
/// (row, col). Answers the text filled with blanks to 30 characters (all blanks when
/// nothing was typed). Leaves the caller's colours in force and the cursor hidden.
std::string GET_HASLO(Terminal& term, Form& form, int row = 19, int col = 50);

/// GET_HHHHH: the same with 10 characters, letters a-z turned into capitals.
std::string GET_HHHHH(Terminal& term, Form& form, int row = 19, int col = 50);

/// CLEAR_GETS: the Backspace hook of the masked entry. Ends the read that is running, as
/// an escape, without storing anything into the field, and leaves the form without fields.
void CLEAR_GETS(Form& form);

/// The match rule of the access code: equal after turning a-z into capitals and removing
/// the trailing blanks of both. Leading and inner blanks count; no prefix matches.
bool access_code_matches(std::string_view entry, std::string_view code);

/// HASLO: the access window. Lets the operator type the access code, with a second
/// attempt after a wrong first one. True when an attempt matches the code. Afterwards the
/// window's region (rows 15-20, columns 30-72) is as before, the cursor is back where it
/// was and hidden, and the default colours are in force.
bool HASLO(Terminal& term, Form& form, std::string_view code);

}  // namespace console
