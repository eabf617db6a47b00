/*
 * Finds or adds an archive's record by name, and provides the record_* calls through which the
 * steps fill the run's one RunRecord (via RunContext::record()). Each per-archive call goes
 * through archive(), so the first mention of a name adds a record with Series::Main and finished
 * false. name_archive trims the name, but the others match it exactly as given, so callers must
 * pass it without surrounding blanks for both to reach the same record.
 */
#include "common/run_record.h"

#include "common/helpers.h"
#include "common/run_context.h"

namespace common {
ArchiveRecord& RunRecord::archive(std::string_view name) {
  // This is a linear search for an exact match. A new record goes at the end, which keeps the
  // order in which archives were named.
  for (ArchiveRecord& a : archives)
    if (a.name == name) return a;
  archives.push_back({});
  archives.back().name = std::string(name);
  // The reference lasts only until another archive is added, because push_back may move the
  // vector's elements.
  return archives.back();
}

const ArchiveRecord* RunRecord::main_archive() const {
  // This is the first Main archive in naming order.
  for (const ArchiveRecord& a : archives)
    if (a.series == Series::Main) return &a;
  return nullptr;
}

void name_archive(const RunContext& run, Series series, std::string_view name) {
  run.record()->archive(trim(name)).series = series;
}

void record_archive(const RunContext& run, std::string_view name, std::uint64_t entries, std::uint64_t bytes,
                    bool verified) {
  ArchiveRecord& a = run.record()->archive(name);
  // A second call for the same name overwrites the first call's counts and verdict.
  a.finished = true;
  a.entries = entries;
  a.bytes = bytes;
  a.verified = verified;
}

void record_left_out(const RunContext& run, std::string_view path) {
  run.record()->left_out.emplace_back(path);
}

void record_incomplete(const RunContext& run, std::string_view archive) {
  run.record()->archive(archive).complete = false;
}

void record_suspect(const RunContext& run, std::string_view path, std::string_view reason) {
  run.record()->suspect.push_back({std::string(path), std::string(reason)});
}

void record_recheck_failure(const RunContext& run, std::string_view path) {
  run.record()->recheck_failed.emplace_back(path);
}

void record_copy(const RunContext& run, std::string_view archive, std::string_view path, bool made,
                 std::string_view detail) {
  run.record()->archive(archive).copies.push_back({std::string(path), made, std::string(detail)});
}

void record_mail(const RunContext& run, std::string_view archive, bool sent, std::string_view detail) {
  // Each call replaces any earlier mail delivery of the archive.
  run.record()->archive(archive).mail = ArchiveRecord::Delivery{sent, std::string(detail), 0, {}};
}

void record_upload(const RunContext& run, std::string_view archive, UploadResult result,
                   std::uint64_t bytes, std::string_view detail) {
  // NotChecked counts as done, but NotConfirmable does not.
  const bool done = result == UploadResult::Confirmed || result == UploadResult::NotChecked;
  run.record()->archive(archive).upload = ArchiveRecord::Delivery{done, std::string(detail), bytes, result};
}

void record_rclone(const RunContext& run, std::string_view archive, bool confirmed,
                   std::string_view detail) {
  run.record()->archive(archive).rclone = ArchiveRecord::Delivery{confirmed, std::string(detail), 0};
}

}  // namespace common
