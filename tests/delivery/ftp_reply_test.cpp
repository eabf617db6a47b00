/*
 * Checks how delivery reads what an FTP command-line client printed. refusal_kind sorts a single
 * reply line by its three-digit code and then by its words. size_evidence and listing_evidence
 * reduce a whole session's output to a ReplyEvidence of kind, size and reply line. fact_line_size
 * and listing_line_size take a size from one MLST fact line or one directory listing line, but
 * only when that line names a plain file with exactly the asked name. Every table pairs an input
 * with its expected result and a label; SCOPED_TRACE prints the label when a row fails.
 */
#include "delivery/ftp_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using delivery::ReplyKind;

// Reply lines as servers in use send them, each read by its code and text.
TEST(FtpReply, RefusalsAreReadByCodeAndText) {
  // One row: the reply line as printed, the kind it must be read as, and the label printed on
  // failure.
  struct Case {
    std::string_view line;
    ReplyKind want;
    std::string_view what;
  };
  // The rows fix the rules. A 550 or 450 that only names a missing file is Missing, and permission
  // words on a 5xx give Refused. 500, 501, 502 and 504 are Refused whatever their words, since
  // they reject the command itself. A 550 with words of both kinds, or of neither, is Unclear.
  // 530, and a 503 about logging in, are Login. Other 4xx replies are Transient, even with refusal
  // words. A 2xx reply, or a line with no code, is None.
  constexpr Case kCases[] = {
      {"550 No such file or directory.", ReplyKind::Missing, "pyftpdlib, no file"},
      {"550 VV.ZIP: No such file or directory", ReplyKind::Missing, "ProFTPD, no file"},
      {"550 The system cannot find the file specified. ", ReplyKind::Missing, "IIS, no file"},
      {"550 File not found", ReplyKind::Missing, "FileZilla Server, no file"},
      {"550 /VV.ZIP: No such file.", ReplyKind::Missing, "Serv-U, no file"},
      {"550 Could not get file size.", ReplyKind::Missing, "vsftpd, no file"},
      {"450 VV.ZIP: No such file or directory", ReplyKind::Missing, "ProFTPD listing, no file"},
      {"550 Permission denied.", ReplyKind::Refused, "vsftpd, command not allowed"},
      {"550 Not enough privileges.", ReplyKind::Refused, "pyftpdlib, write-only account"},
      {"550 Access is denied. ", ReplyKind::Refused, "IIS, write-only folder"},
      {"550 VV.ZIP: Operation not permitted", ReplyKind::Refused, "ProFTPD, <Limit> denies"},
      {"550 SIZE not allowed in ASCII mode.", ReplyKind::Refused, "mode refused"},
      {"550 Permission denied: no such file may be read", ReplyKind::Unclear,
       "words of both kinds"},
      {"500 Unknown command.", ReplyKind::Refused, "vsftpd, command unknown"},
      {"500 'SIZE': command not understood", ReplyKind::Refused, "old servers, no SIZE"},
      {"500 Command \"SIZE\" not understood.", ReplyKind::Refused, "pyftpdlib, SIZE removed"},
      {"502 Command not implemented.", ReplyKind::Refused, "no SIZE"},
      {"504 Command not implemented for that parameter.", ReplyKind::Refused, "bad parameter"},
      {"501 No such file or directory", ReplyKind::Refused, "a 501 is about the query"},
      {"550 Requested action not taken.", ReplyKind::Unclear, "RFC text, says nothing"},
      {"550 Requested action not taken. File unavailable (e.g., file not found, no access).",
       ReplyKind::Unclear, "RFC text, says both"},
      {"550 Can't check for file existence", ReplyKind::Unclear, "Pure-FTPd"},
      {"550 /VV.ZIP is not retrievable.", ReplyKind::Unclear, "pyftpdlib, no file or a folder"},
      {"530 Not logged in.", ReplyKind::Login, "not logged in"},
      {"530 Login incorrect.", ReplyKind::Login, "wrong password"},
      {"503 Login with USER first.", ReplyKind::Login, "503 about the login"},
      {"421 Service not available, closing control connection.", ReplyKind::Transient,
       "server going away"},
      {"425 Can't open data connection.", ReplyKind::Transient, "data connection"},
      {"426 Connection closed; transfer aborted.", ReplyKind::Transient, "transfer cut"},
      {"451 Requested action aborted: local error in processing.", ReplyKind::Transient,
       "local error"},
      {"450 Permission denied", ReplyKind::Transient, "4xx refusal: may pass"},
      {"450 No such file or directory: permission denied", ReplyKind::Transient,
       "4xx, words of both kinds: may pass"},
      {"250 No such file was harmed", ReplyKind::None, "no refusal"},
      {"ftp: not found", ReplyKind::None, "no reply line"},
  };
  // Each row is checked on its own, and the streamed line shows the input when a row fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, delivery::refusal_kind(c.line)) << c.line;
  }
}

// Whole outputs of the size query's session, as the Windows client prints them.
TEST(FtpReply, SizeQueryOutputs) {
  // The part of the session before the query: echoed ftp> commands and positive replies (220, 331,
  // 230, 200) that size_evidence must pass over to reach the query's own reply.
  const std::string login =
      "Connected to ftp.example.com.\r\n220 Service ready\r\nftp> user anna\r\n"
      "331 Password required for anna.\r\n\r\n230 User anna logged in.\r\nftp> binary\r\n"
      "200 Type set to I.\r\nftp> literal SIZE VV.ZIP\r\n";
  // reply is the line the kind was read from, and it is empty when no line counted; size is
  // nonzero only for kind Size.
  struct Case {
    std::string printed;
    ReplyKind want;
    std::uint64_t size;
    std::string reply;
    std::string_view what;
  };
  // A 213 followed by text that is no number gives None with an empty reply. When the login is
  // refused, the first 530 line is kept as the reply, not the later one. Output with no reply
  // code, even empty output, gives None.
  const Case cases[] = {
      {login + "213 24692\r\nftp> quit\r\n221 Goodbye.\r\n", ReplyKind::Size, 24692, "213 24692",
       "size told"},
      {"213 24692", ReplyKind::Size, 24692, "213 24692", "the Windows stand-in, no line end"},
      {login + "213 12345678901234567890\r\n550 Too big.\r\n", ReplyKind::Unclear, 0,
       "550 Too big.", "a number past 64 bits is no size"},
      {login + "213 1.5k\r\n", ReplyKind::None, 0, "", "a size that is no number"},
      {login + "502 Command not implemented.\r\nftp> quit\r\n221 Goodbye.\r\n",
       ReplyKind::Refused, 0, "502 Command not implemented.", "no SIZE"},
      {login + "550 No such file or directory.\r\n221 Goodbye.\r\n", ReplyKind::Missing, 0,
       "550 No such file or directory.", "no file"},
      {"Connected to x.\r\n220 Ready\r\n530 Login incorrect.\r\nLogin failed.\r\n"
       "530 Please login with USER and PASS.\r\n",
       ReplyKind::Login, 0, "530 Login incorrect.", "login refused before the query"},
      {"> ftp: connect :Connection refused\r\n", ReplyKind::None, 0, "", "no server"},
      {"", ReplyKind::None, 0, "", "nothing printed"},
  };
  // The output is read line by line, whether its lines end in CR LF or the text has no line end at
  // all, as in the second row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const delivery::ReplyEvidence e = delivery::size_evidence(c.printed);
    EXPECT_EQ(c.want, e.kind);
    EXPECT_EQ(c.size, e.size);
    EXPECT_EQ(c.reply, e.reply);
  }
}

// Fact lines of MLST (and MLSD) and listing lines, each naming VV.ZIP or not.
TEST(FtpReply, ListingLinesGiveASizeOnlyForAFileOfThatName) {
  struct Case {
    std::string_view line;
    std::optional<std::uint64_t> want;
    std::string_view what;
  };
  // A fact line gives a size only when it has type=file and a numeric size fact, and the name
  // after the facts, with any leading path removed, equals the asked name exactly. Fact names
  // match in any letter case and in any order. The echoed command is not a fact line.
  constexpr Case kFacts[] = {
      {" type=file;size=24692;modify=20241203091500;perm=adfrw; /VV.ZIP", 24692,
       "pyftpdlib, full path"},
      {"Type=file;Size=24692;Modify=20241203091500; VV.ZIP", 24692, "fact names in capitals"},
      {" modify=20241203091500;perm=r;size=7;type=file;unique=801U1; VV.ZIP", 7, "any order"},
      {" type=dir;size=4096; VV.ZIP", std::nullopt, "a folder"},
      {" type=file;size=24692; OTHER.ZIP", std::nullopt, "another file"},
      {" type=file;size=24692; VV.ZIP.part", std::nullopt, "a longer name"},
      {" type=file;modify=20241203091500; VV.ZIP", std::nullopt, "no size"},
      {" type=file;size=12x; VV.ZIP", std::nullopt, "a size that is no number"},
      {"ftp> literal MLST VV.ZIP", std::nullopt, "the echoed command"},
  };
  for (const Case& c : kFacts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, delivery::fact_line_size(c.line, "VV.ZIP"));
  }
  // A Unix-style line must give its size column even when the owner or group looks like a month
  // name, when the group is left out, or when a year stands in place of the time. The row with
  // size 12 shows that a day-like size after month-like names is still taken. The name must match
  // exactly, letter case included, after any path. Folders, links, the total line and sizes that
  // are no number give nothing. An MS-DOS-style line gives its size unless it shows <DIR>.
  constexpr Case kListing[] = {
      {"-rw-r--r--    1 ftp      ftp         24692 Dec 03 09:15 VV.ZIP", 24692, "vsftpd"},
      {"-rw-r--r--   1 anna     anna        24692 Dec  3 09:15 VV.ZIP", 24692, "pyftpdlib"},
      {"-rw-r--r-- 1 1000 1000 24692 Dec 03 09:15 VV.ZIP", 24692, "owner as a number"},
      {"-rw-r--r-- 1 owner 24692 Dec  3  2024 VV.ZIP", 24692, "no group, a year"},
      {"-rw-r--r--+ 1 ftp ftp 24692 Dec 03 09:15 VV.ZIP", 24692, "extended rights mark"},
      {"-rw-r--r-- 1 ftp ftp 24692 Dec 03 09:15 /pub/VV.ZIP", 24692, "with its path"},
      {"-rw-r--r-- 1 ftp ftp 0 Dec 03 09:15 VV.ZIP", 0, "an empty file"},
      {"-rw-r--r-- 1 anna dec 24692 Dec 03 09:15 VV.ZIP", 24692, "a group named like a month"},
      {"-rw-r--r-- 1 may may 24692 May  3  2024 VV.ZIP", 24692, "owner and group like a month"},
      {"-rw-r--r-- 1 jan dec 12 Dec 03 09:15 VV.ZIP", 12, "like a month, then a day-like size"},
      {"-rw-r--r-- 1 ftp dec 24692 Dec 03 09:15 OTHER.ZIP", std::nullopt,
       "like a month, another name"},
      {"12-03-24  09:15AM                24692 VV.ZIP", 24692, "IIS, MS-DOS style"},
      {"12-03-24  09:15AM       <DIR>          VV.ZIP", std::nullopt, "IIS, a folder"},
      {"drwxr-xr-x 2 ftp ftp 4096 Dec 03 09:15 VV.ZIP", std::nullopt, "a folder"},
      {"lrwxrwxrwx 1 ftp ftp 6 Dec 03 09:15 VV.ZIP -> x", std::nullopt, "a link"},
      {"-rw-r--r-- 1 ftp ftp 24692 Dec 03 09:15 VV.ZIP.part", std::nullopt, "a longer name"},
      {"-rw-r--r-- 1 ftp ftp 24692 Dec 03 09:15 XVV.ZIP", std::nullopt, "another name"},
      {"-rw-r--r-- 1 ftp ftp 24692 Dec 03 09:15 vv.zip", std::nullopt, "another case"},
      {"-rw-r--r-- 1 ftp ftp big Dec 03 09:15 VV.ZIP", std::nullopt, "no size"},
      {"total 24", std::nullopt, "the total line"},
      {"ftp> dir VV.ZIP", std::nullopt, "the echoed command"},
  };
  for (const Case& c : kListing) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, delivery::listing_line_size(c.line, "VV.ZIP"));
  }
}

// Whole outputs of the listing query's session: MLST, then dir.
TEST(FtpReply, ListingQueryOutputs) {
  struct Case {
    std::string printed;
    ReplyKind want;
    std::uint64_t size;
    std::string_view what;
  };
  // The rows trace the order. A file fact from MLST decides first. When MLST is refused, a dir
  // line naming the file decides. With both refused, the refusal stands, and a listing that only
  // reports the file missing gives Missing. A listing of other files adds nothing, so the earlier
  // MLST refusal remains. A session with no refusal and no matching line gives None.
  const Case cases[] = {
      {"230 Logged in.\r\n250-Listing VV.ZIP\r\n type=file;size=12;modify=20241203091500; "
       "/VV.ZIP\r\n250 End MLST.\r\n200 PORT command successful.\r\n150 Opening.\r\n"
       "-rw-r--r-- 1 anna anna 12 Dec 03 09:15 VV.ZIP\r\n226 Transfer complete.\r\n",
       ReplyKind::Size, 12, "facts first"},
      {"230 Logged in.\r\n500 'MLST': command not understood\r\n150 Opening.\r\n"
       "-rw-r--r-- 1 anna anna 5 Dec 03 09:15 VV.ZIP\r\n226 Transfer complete.\r\n",
       ReplyKind::Size, 5, "no MLST, the listing"},
      {"230 Logged in.\r\n550 Not enough privileges.\r\n550 Not enough privileges.\r\n",
       ReplyKind::Refused, 0, "both refused"},
      {"230 Logged in.\r\n500 Unknown command.\r\n550 No such file or directory.\r\n",
       ReplyKind::Missing, 0, "the listing says the file is missing"},
      {"230 Logged in.\r\n500 Unknown command.\r\n150 Opening.\r\n"
       "-rw-r--r-- 1 anna anna 5 Dec 03 09:15 OTHER.ZIP\r\n226 Transfer complete.\r\n",
       ReplyKind::Refused, 0, "a listing without the file is no evidence"},
      {"230 Logged in.\r\n150 Opening.\r\n226 Transfer complete.\r\n", ReplyKind::None, 0,
       "an empty listing is no evidence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const delivery::ReplyEvidence e = delivery::listing_evidence(c.printed, "VV.ZIP");
    EXPECT_EQ(c.want, e.kind);
    EXPECT_EQ(c.size, e.size);
  }
}

}  // namespace
