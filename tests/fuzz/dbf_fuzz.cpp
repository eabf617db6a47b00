// libFuzzer target for the dBASE table reader: the header decoder alone, the table store
// working on the input as a table file (open, field reads and writes, append, copy, append
// into another table), and the input as the settings table opened for editing (with the
// rebuild of an old layout) and loaded for a run. Every failure must end in the error report (QuitRun in an
// unattended run), never in a crash, a hang or a read out of bounds.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/error_report.h"
#include "console/terminal.h"
#include "settings/dbf_format.h"
#include "settings/settings_table.h"
#include "settings/table_store.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Files in memory: enough of the platform for the table store.
class MemFile : public platform::File {
 public:
  // Shares its buffer with the MemFiles entry, so the bytes outlive this handle and stay visible
  // after a rename moves the entry.
  explicit MemFile(std::shared_ptr<Bytes> data) : data_(std::move(data)) {}
  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    // A read at or past the end answers zero bytes and no error; with 10 bytes and pos_ 8, a read
    // of 4 gets 2.
    got = pos_ >= data_->size() ? 0 : std::min<std::size_t>(n, data_->size() - pos_);
    if (got) std::memcpy(buffer, data_->data() + pos_, got);
    pos_ += got;
    return {};
  }
  platform::OsError write(const void* p, std::size_t n) override {
    // A write ending beyond 64 MiB reports a full disk instead of growing the buffer.
    if (pos_ + n > (64u << 20)) return {platform::kDiskFull};
    // Writing after a seek past the end grows the buffer, and vector::resize fills the gap with
    // zero bytes.
    if (data_->size() < pos_ + n) data_->resize(pos_ + n);
    if (n) std::memcpy(data_->data() + pos_, p, n);
    pos_ += n;
    return {};
  }
  platform::OsError seek(std::uint64_t offset) override {
    // Seeks up to 1 TiB only move the position; the buffer grows only when something is written
    // there.
    if (offset > (1ull << 40)) return {platform::kInvalidParameter};
    pos_ = static_cast<std::size_t>(offset);
    return {};
  }
  platform::OsError truncate() override {
    // Cuts the file at the current position, so a table can be shortened in place.
    data_->resize(pos_);
    return {};
  }
  platform::OsError length(std::uint64_t& out) override {
    out = data_->size();
    return {};
  }
  platform::OsError flush() override { return {}; }

 private:
  std::shared_ptr<Bytes> data_;
  std::size_t pos_ = 0;
};

class MemFiles : public platform::Files {
 public:
  std::map<std::string, std::shared_ptr<Bytes>> files;
  // Names are compared lowercased, so "IN.DBF" and "in.dbf" are the same file.
  static std::string key(std::string_view n) {
    std::string k(n);
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
  }
  bool exists_file(std::string_view n) override { return files.count(key(n)) > 0; }
  std::vector<std::string> list(std::string_view) override { return {}; }
  platform::OsError remove(std::string_view n) override {
    return files.erase(key(n)) ? platform::OsError{} : platform::OsError{platform::kFileNotFound};
  }
  platform::CopyResult copy(std::string_view, std::string_view) override { return {}; }
  platform::OsError make_dir(std::string_view) override { return {}; }
  platform::OsError sync_folder(std::string_view) override { return {}; }
  // The target's entry is replaced by the source's buffer, and handles still open on that buffer
  // keep working.
  platform::OsError rename(std::string_view f, std::string_view t) override {
    auto it = files.find(key(f));
    if (it == files.end()) return {platform::kFileNotFound};
    auto data = it->second;
    files.erase(it);
    files[key(t)] = data;
    return {};
  }
  bool same_file(std::string_view a, std::string_view b) override {
    // True only for two names equal once lowercased that name an existing file.
    return key(a) == key(b) && files.count(key(a)) > 0;
  }
  platform::Opened open(std::string_view n, platform::OpenMode m) override {
    auto it = files.find(key(n));
    // CreateExclusive never fails here: it puts a fresh empty buffer in place of any existing
    // entry, while handles open on the old buffer keep the old bytes.
    if (m == platform::OpenMode::CreateExclusive) {
      auto data = std::make_shared<Bytes>();
      files[key(n)] = data;
      return {std::make_unique<MemFile>(data), {}};
    }
    // Every other mode needs the file to exist.
    if (it == files.end()) return {nullptr, {platform::kFileNotFound}};
    return {std::make_unique<MemFile>(it->second), {}};
  }
  platform::OsError info(std::string_view, platform::FileInfo&) override { return {}; }
};

class Unattended : public platform::Console {
 public:
  bool interactive() const override { return false; }
  void present(const platform::ScreenImage&) override {}
  void transcript(std::string_view) override {}
  // Never delivers a key, matching a console that is not interactive.
  std::optional<int> wait_key(std::optional<int>) override { return std::nullopt; }
  void suspend() override {}
  std::optional<std::pair<int, int>> resume() override { return std::nullopt; }
};

class FixedClock : public platform::Clock {
 public:
  // A constant time keeps each input's run repeatable.
  platform::DateTime now() override { return {2024, 12, 3, 9, 15, 7}; }
};

class NoShell : public platform::Shell {
 public:
  platform::CommandResult run(std::string_view, const platform::CommandOptions&) override {
    // A default CommandResult, so every command counts as one that never started.
    return {};  // never started
  }
};

// Parses the input's header and, if it and its field list are accepted, rebuilds a header with
// zero records from those fields. The rebuilt header must parse with the same number of fields,
// and a value written to each field must read back at exactly that field's width; any mismatch
// traps.
void check_header_round_trip(const std::uint8_t* data, std::size_t size) {
  using namespace settings::dbf;
  Header h;
  if (parse_header({data, size}, size, h) != HeaderProblem::None) return;
  const std::vector<FieldDef> defs = field_defs(h);
  if (!check_fields(defs).empty()) return;
  const Bytes again = build_header(defs, 0, {});
  Header h2;
  if (parse_header(again, again.size(), h2) != HeaderProblem::None) __builtin_trap();
  if (h2.fields.size() != h.fields.size()) __builtin_trap();
  for (const Field& f : h.fields) {
    Bytes rec = blank_record(h);
    set_field_value(f, rec, "probe");
    if (field_value(f, rec).size() != static_cast<std::size_t>(f.width)) __builtin_trap();
  }
}

// A whole system in memory around one input file: no terminal, so a report ends the run.
struct Harness {
  MemFiles files;
  FixedClock clock;
  Unattended console;
  NoShell shell;
  platform::System system{files, clock, console, shell};
  console::Terminal term{console};

  Harness(const char* name, const std::uint8_t* data, std::size_t size) {
    files.files[name] = std::make_shared<Bytes>(data, data + size);
  }
};

void exercise_store(const std::uint8_t* data, std::size_t size) {
  Harness h("in.dbf", data, size);
  platform::System& system = h.system;
  console::Terminal& term = h.term;
  // A report in an unattended run throws QuitRun, caught below; any other exception or a crash is
  // a finding.
  try {
    common::RunContext run;
    settings::TableStore store(system, term, run);
    // The input size's parity picks the sharing mode, so inputs cover both modes.
    const auto sharing = size % 2 == 0 ? settings::Sharing::Exclusive : settings::Sharing::Shared;
    // A true answer from use ends this input before any field is touched.
    if (store.use("in", "in", sharing)) return;
    const std::vector<settings::FieldDef> fields = store.structure();
    for (const auto& f : fields) (void)store.read(f.name);
    if (fields.empty()) return;
    store.write(fields[0].name, "written");
    store.go_top();
    store.append_blank();
    // Writes a 300-byte run of 0xFF bytes into the appended record's last field.
    store.write(fields.back().name, std::string(300, '\xFF'));
    if (store.copy_to("copy")) {
      // Work area 2 holds the copy and area 3 the new table, beside the input in the current area.
      store.select(2);
      if (!store.use("copy", "copy", settings::Sharing::Exclusive)) {
        for (const auto& f : fields) (void)store.read(f.name);
      }
    }
    store.select(3);
    // The new table shares the input's first field name and adds one field of its own, so
    // append_from meets a field in common and one not in the input.
    if (store.create("dst", {{fields[0].name, 'C', 7, 0}, {"OTHER", 'C', 3, 0}}) &&
        !store.use("dst", "dst", settings::Sharing::Exclusive)) {
      (void)store.append_from("in");
      store.go_top();
      (void)store.read("OTHER");
    }
  } catch (const console::QuitRun&) {
    // The unattended answer to a report: the run ends here, as it should.
  }
}

void exercise_settings(const std::uint8_t* data, std::size_t size) {
  Harness h("blat.dbf", data, size);
  platform::System& system = h.system;
  console::Terminal& term = h.term;
  try {
    common::RunVars vars;
    settings::TableStore store(system, term, vars.run);
    // Opens the settings table for editing, writes a 10-character FTP password, closes it and
    // loads the table for a run.
    settings::OTWORZ_BLAT(system, term, store);
    store.write(settings::HASLO_FTP, "0123456789");
    store.close();
    settings::WCZYTAJ_BLAT(system, term, vars);
    // The loaded password must keep all 10 characters, or the fuzzer traps.
    if (vars.ftp.password.size() != 10) __builtin_trap();
  } catch (const console::QuitRun&) {
  }
}

}  // namespace

// Each input goes through all three checks, and each check builds its own in-memory system.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_header_round_trip(data, size);
  exercise_store(data, size);
  exercise_settings(data, size);
  return 0;
}
