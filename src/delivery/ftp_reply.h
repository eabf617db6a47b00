// Reading what the FTP client printed in the sessions that check an upload: the server's
// replies to SIZE and MLST, and the lines of a directory listing. Pure functions of text,
// so that every server's wording can be tried in a table.
//
// The rule that tells "failed" from "cannot tell":
// - "213 N" to SIZE, a fact line "size=N" of MLST naming the file, or a listing line
//   naming the file with its size: the server holds N bytes under that name.
// - A refusal by its reply text: "no such file", "not found", "cannot find", "does not
//   exist" and the like say the file is Missing; "permission", "denied", "not allowed",
//   "privileges", "not implemented", "not understood" and the like say the server
//   Refuses the query; a text with words of both kinds, or of neither (RFC 959's own
//   "File unavailable (e.g., file not found, no access)"), is Unclear. Codes 500, 501,
//   502 and 504 (unknown or unimplemented command, bad parameters) are Refused whatever
//   the text.
// - 530 or a text about logging in: the session was not let in (Login). Another 4xx
//   that does not say the file is missing: a passing trouble of the server (Transient).
// - No reply line at all: the client reached no server (None).
// A listing that does not name the file, or names it without a size, is no evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace delivery {

/// What a reply (or the lack of one) says about the uploaded file.
enum class ReplyKind {
  Size,       ///< the server reported the file's size
  Missing,    ///< the server says there is no such file
  Refused,    ///< the server refuses the query or does not know it
  Unclear,    ///< refused, but the text does not say whether for want of the file
  Login,      ///< the session was not logged in
  Transient,  ///< a passing trouble (4xx): another try may get an answer
  None,       ///< nothing from a server
};

/// One piece of evidence: its kind, the size for Size, and the reply line it came from
/// (the listing line for a listing).
struct ReplyEvidence {
  ReplyKind kind = ReplyKind::None;
  std::uint64_t size = 0;
  std::string reply;
};

/// "NNN " or "NNN-": an FTP reply line.
bool reply_line(std::string_view line);

/// The kind of one refusal (a 4xx or 5xx reply line) by its code and text; None for any
/// other line.
ReplyKind refusal_kind(std::string_view line);

/// The evidence of a session that sent SIZE: a "213 N" line, else the first refusal
/// (4xx, 5xx), else None.
ReplyEvidence size_evidence(std::string_view client_output);

/// The size of `name` in one line of an MLST/MLSD reply ("type=file;size=N;... NAME",
/// the name possibly with a path), when the line states it for a file of that name.
std::optional<std::uint64_t> fact_line_size(std::string_view line, std::string_view name);

/// The size of `name` in one line of a directory listing, Unix style
/// ("-rw-r--r-- 1 owner group N Mon dd hh:mm NAME", group optional) or MS-DOS style
/// ("mm-dd-yy hh:mmAM N NAME"), when the line lists a regular file of that name.
std::optional<std::uint64_t> listing_line_size(std::string_view line, std::string_view name);

/// The evidence of a session that listed the file (MLST, then a listing): the first
/// fact or listing line giving its size; else a refusal saying the file is missing;
/// else the first refusal; else None.
ReplyEvidence listing_evidence(std::string_view client_output, std::string_view name);

}  // namespace delivery
