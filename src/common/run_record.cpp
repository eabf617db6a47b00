#include "common/run_record.h"

#include "common/run_context.h"
#include "common/run_log.h"

namespace common {
ArchiveRecord& RunRecord::archive(std::string_view name) {
  for (ArchiveRecord& a : archives)
    if (a.name == name) return a;
  archives.push_back({});
  archives.back().name = std::string(name);
  return archives.back();
}

void record_archive(const RunContext& run, std::string_view name, std::uint64_t entries, std::uint64_t bytes,
                    bool verified) {
  if (RunRecord* r = run.record()) {
    ArchiveRecord& a = r->archive(name);
    a.entries = entries;
    a.bytes = bytes;
    a.verified = verified;
  }
}

void record_left_out(const RunContext& run, std::string_view path) {
  if (RunRecord* r = run.record()) r->left_out.emplace_back(path);
}

void record_suspect(const RunContext& run, std::string_view path, std::string_view reason) {
  if (RunRecord* r = run.record()) r->suspect.push_back({std::string(path), std::string(reason)});
}

void record_recheck_failure(const RunContext& run, std::string_view path) {
  if (RunRecord* r = run.record()) r->recheck_failed.emplace_back(path);
}

void record_copy(const RunContext& run, std::string_view archive, std::string_view path, bool made,
                 std::string_view detail) {
  if (RunRecord* r = run.record())
    r->archive(archive).copies.push_back({std::string(path), made, std::string(detail)});
}

void record_mail(const RunContext& run, std::string_view archive, bool sent, std::string_view detail) {
  if (RunRecord* r = run.record())
    r->archive(archive).mail = ArchiveRecord::Delivery{sent, std::string(detail), 0, {}};
}

void record_upload(const RunContext& run, std::string_view archive, UploadResult result,
                   std::uint64_t bytes, std::string_view detail) {
  const bool done = result == UploadResult::Confirmed || result == UploadResult::NotChecked;
  if (RunRecord* r = run.record())
    r->archive(archive).upload = ArchiveRecord::Delivery{done, std::string(detail), bytes, result};
}

void record_rclone(const RunContext& run, std::string_view archive, bool confirmed,
                   std::string_view detail) {
  if (RunRecord* r = run.record())
    r->archive(archive).rclone = ArchiveRecord::Delivery{confirmed, std::string(detail), 0};
}

}  // namespace common
