// What a run did, as values rather than log lines: tonight's archives, each with its
// check, its copies, its mail and its upload, and the tables left out. The run's context
// keeps it (RunContext::record()), with or without a log; the steps of the night fill it
// in as they go and every later step reads it from there: the delivery, the retention,
// the summary for monitoring tools (ZIPKOPIA.LAST) and the notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct RunContext;

/// How an upload ended, as far as the check after it could tell.
enum class UploadResult {
  Confirmed,       ///< the server holds the archive's size under its name
  NotConfirmed,    ///< the server shows the upload failed, or the client did
  NotConfirmable,  ///< the server refuses or does not know every query that could tell
  NotChecked,      ///< the check is switched off and the client ended well
};

/// Which of tonight's archives: the month's archive or one of the side archives.
enum class Series {
  Main,          ///< PLIK_ZIP: the month folder's tables
  Orders,        ///< PLIK_ZAM: the order documents
  Containers,    ///< PLIK_POJ: the containers
  SharedTables,  ///< PLIK_NOR: the shared tables
};

/// One of tonight's archives and what became of it.
struct ArchiveRecord {
  std::string name;  ///< the file's name, without blanks around it (code page 852)
  Series series = Series::Main;
  /// The builder finished with it, verified or not; false for an archive named but not
  /// built (too few tables) or not yet built.
  bool finished = false;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  /// Read back from the disk and found whole: the one answer to "may it be trusted".
  bool verified = false;
  /// Every table it set out to take went in (none was left out).
  bool complete = true;
  struct Copy {
    std::string path;
    bool made = false;
    std::string detail;  ///< why not, in the log's words; empty when made
  };
  std::vector<Copy> copies;
  struct Delivery {
    bool done = false;   ///< mail: the mailer ended with status 0; upload: confirmed or
                         ///< not checked
    std::string detail;  ///< the log's words ("exit status 3", "the server has 10 bytes")
    std::uint64_t confirmed_bytes = 0;  ///< upload: the size the server reported
    UploadResult check = UploadResult::NotConfirmed;  ///< upload only
  };
  std::optional<Delivery> mail;    ///< none: no mail tried
  std::optional<Delivery> upload;  ///< none: no upload tried
  std::optional<Delivery> rclone;  ///< none: no rclone store tried; done: stored and proven

  /// Built tonight and not verified: no copy, mail, upload or store goes out of it.
  bool failed() const { return finished && !verified; }
  /// Whole, verified and with every table: older archives of its series may go.
  bool safe() const { return verified && complete; }
  /// Something happened to it that the summary and the notice tell: it was finished, or a
  /// delivery of it was tried.
  bool reported() const { return finished || !copies.empty() || mail || upload || rclone; }
};

/// A table that looks damaged tonight, and why, in the log's words
/// ("not a dBASE table any more (last night 1,204 records)").
struct SuspectTable {
  std::string path;    ///< as in the archive (code page 852), e.g. 24\11\kontrah.dbf
  std::string reason;
};

/// What the re-check of old copies did tonight.
struct RecheckRecord {
  std::size_t read = 0;              ///< old copies read back
  std::size_t old = 0;               ///< old copies in the backup folder
  std::uint64_t bytes = 0;           ///< bytes read back
  std::vector<std::string> lost;     ///< copies seen before that are gone
  std::vector<std::string> links;    ///< links named as copies, passed over
};

struct RunRecord {
  /// Tonight's archives, in the order they were named; the summary and the notice tell
  /// those reported().
  std::vector<ArchiveRecord> archives;
  /// The tables that make tonight a suspect night; empty on a sound night.
  std::vector<SuspectTable> suspect;
  std::vector<std::string> left_out;  ///< paths of tables left out (code page 852)
  /// Paths of old copies that failed their re-check (code page 852).
  std::vector<std::string> recheck_failed;
  /// The re-check's outcome; none when it did not run.
  std::optional<RecheckRecord> recheck;

  /// The record of an archive, added at the end when it is not there yet.
  ArchiveRecord& archive(std::string_view name);
  /// The main archive's record; nullptr before it is named.
  const ArchiveRecord* main_archive() const;
};

/// Names one of tonight's archives (blanks around the name are dropped), before it is
/// built: from now on it is one of tonight's archives.
void name_archive(const RunContext& run, Series series, std::string_view name);
/// An archive the run finished (verified or not).
void record_archive(const RunContext& run, std::string_view name, std::uint64_t entries, std::uint64_t bytes,
                    bool verified);
/// A table that stayed out of its archive.
void record_left_out(const RunContext& run, std::string_view path);
/// An archive that a table stayed out of.
void record_incomplete(const RunContext& run, std::string_view archive);
/// A table that looks damaged tonight.
void record_suspect(const RunContext& run, std::string_view path, std::string_view reason);
/// An old copy that failed its re-check.
void record_recheck_failure(const RunContext& run, std::string_view path);
/// A copy of an archive, made or not.
void record_copy(const RunContext& run, std::string_view archive, std::string_view path, bool made,
                 std::string_view detail = {});
/// The mail of an archive.
void record_mail(const RunContext& run, std::string_view archive, bool sent, std::string_view detail);
/// The upload of an archive: how it ended, with the bytes the server reported when it was
/// confirmed.
void record_upload(const RunContext& run, std::string_view archive, UploadResult result,
                   std::uint64_t bytes, std::string_view detail);

/// The rclone store of an archive: stored and proven, or not; detail in the log's words.
void record_rclone(const RunContext& run, std::string_view archive, bool confirmed,
                   std::string_view detail);

}  // namespace common
