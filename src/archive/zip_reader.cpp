#include "archive/zip_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/pipeline.h"
#include "archive/streams.h"
#include "common/bytes.h"
#include "common/helpers.h"

namespace archive {
namespace {

using platform::File;

constexpr std::size_t kBlock = 65536;  // read unit
constexpr std::size_t kAheadSlots = 4;   // blocks read ahead, at most
constexpr std::uint64_t kAheadFrom = 2 * kBlock;  // data worth a thread of its own
constexpr std::size_t kSmallestOut = 4096;  // inflate buffer of an entry said to be shorter
constexpr std::size_t kLongestTail = zip::kEndRecordSize + 0xFFFF;  // record + comment

// An entry's data, read and decrypted block by block. Decryption is a serial chain of
// some 9 ns a byte, as long as the inflate and CRC of what it yields, so for long data on
// more than one thread a worker of its own reads up to kAheadSlots - 1 blocks ahead of the
// one the caller holds; the blocks come out the same either way. Until it is destroyed,
// the file is left where the data ends, and only the worker (or the caller, with none)
// touches it, one block after the other.
class EntryData {
 public:
  EntryData(File& f, std::uint64_t length, std::optional<zip::PkwareKeys> keys, bool ahead)
      : f_(f), remaining_(length), keys_(std::move(keys)) {
    if (ahead && length >= kAheadFrom) {
      reader_.emplace(1);
      blocks_.emplace(*reader_, kAheadSlots);
      to_hand_in_ = (length + kBlock - 1) / kBlock;
    }
  }
  EntryData(const EntryData&) = delete;
  EntryData& operator=(const EntryData&) = delete;

  /// The next block; an empty span at the end of the data, nothing on a read error. A
  /// block stays valid until the next call.
  std::optional<std::span<std::uint8_t>> next() {
    if (!blocks_) {
      // A short entry's data takes a buffer of its own length: the check of many small
      // entries on worker threads then stays below the allocator's trim threshold instead
      // of giving its buffers back to the system and faulting them in again for every entry.
      if (!current_) current_ = make_slot(std::min<std::uint64_t>(remaining_, kBlock));
      if (!fill(*current_)) return std::nullopt;
      return std::span<std::uint8_t>(current_->bytes.data(), current_->size);
    }
    if (current_) spare_.push_back(std::move(current_));  // the caller is done with it
    while (to_hand_in_ > 0 && !blocks_->full()) {
      --to_hand_in_;
      blocks_->push(take_spare(), [this](Slot& s, std::size_t) { s.ok = !failed_ && fill(s); });
    }
    if (blocks_->empty()) return std::span<std::uint8_t>();
    current_ = blocks_->pop();
    if (!current_->ok) return std::nullopt;
    return std::span<std::uint8_t>(current_->bytes.data(), current_->size);
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    bool ok = true;
  };

  static std::unique_ptr<Slot> make_slot(std::uint64_t size = kBlock) {
    auto s = std::make_unique<Slot>();
    s->bytes.resize(static_cast<std::size_t>(size));
    return s;
  }

  std::unique_ptr<Slot> take_spare() {
    if (spare_.empty()) return make_slot();
    std::unique_ptr<Slot> s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }

  // Reads the next block into `s`, decrypted; size 0 at the end. False on a read error,
  // after which nothing more is read.
  bool fill(Slot& s) {
    s.size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kBlock));
    if (s.size == 0) return true;
    if (!read_fully(f_, s.bytes.data(), s.size)) {
      failed_ = true;
      return false;
    }
    remaining_ -= s.size;
    if (keys_) keys_->decrypt(std::span<std::uint8_t>(s.bytes.data(), s.size));
    return true;
  }

  File& f_;
  std::uint64_t remaining_;  // the worker's (the caller's, with none)
  std::optional<zip::PkwareKeys> keys_;  // the worker's too
  bool failed_ = false;                  // the worker's too
  std::uint64_t to_hand_in_ = 0;         // blocks not yet handed to the worker
  std::unique_ptr<Slot> current_;        // the block the caller holds
  std::vector<std::unique_ptr<Slot>> spare_;
  std::optional<Pipeline> reader_;
  std::optional<InOrder<Slot>> blocks_;  // after the reader: taken back before it ends
};

// What holds for every entry of one archive.
struct ArchiveRules {
  std::uint64_t central_offset = 0;  // the data of every entry ends before it
  std::string_view password;
  std::optional<int> level;  // that entries were added at; nothing: any
  bool read_ahead = false;
  bool as_reader = false;  // no entry is held to this program's bytes (verify_as_reader)
  const EntrySights* sights = nullptr;  // null: nobody looks at the entries' bytes
};

constexpr std::size_t kCentralOffsetDisk = 34;  // where the entry's local header starts
constexpr std::uint64_t kNowhere = ~std::uint64_t{0};  // a position of the file not known

// Whether an extra field is a run of whole blocks (id, length, data), as a reader walks it.
bool extra_blocks_whole(std::span<const std::uint8_t> extra) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) at += 4 + common::get16(extra, at + 2);
  return at == extra.size();
}

// Whether an entry's flags are those the writer gives an entry of its method and size: the
// deflate level class, and encryption with its data descriptor when there is a password
// and the entry is not empty.
bool flags_as_written(const zip::Entry& e, const ArchiveRules& rules) {
  const bool encrypted = !rules.password.empty() && e.size > 0;
  if (rules.level) return e.flags == zip::general_flags(e.method, *rules.level, encrypted);
  for (int level = 0; level <= 9; ++level)
    if (e.flags == zip::general_flags(e.method, level, encrypted)) return true;
  return false;
}

// Checks one entry against its central header `c`, whose bytes are `record`; `ours` when
// this program wrote it; the problem, or nothing when it holds.
class EntryCheck {
 public:
  EntryCheck(File& f, const ArchiveRules& rules, const zip::Entry& c,
             std::span<const std::uint8_t> record, bool ours)
      : f_(f), rules_(rules), c_(c), record_(record), ours_(ours) {}

  std::optional<std::string> run() {
    if (ours_ && !std::ranges::equal(record_, zip::central_header(c_)))
      return fail("central directory record is not as this program writes it");
    if (ours_ && !flags_as_written(c_, rules_))
      return fail("flags do not go with the method and the password");
    if (auto problem = check_local_header()) return problem;
    if (rules_.as_reader)
      if (auto problem = check_extra_fields()) return problem;
    if (auto problem = find_data()) return problem;
    std::optional<zip::PkwareKeys> keys;
    if (c_.flags & zip::kFlagEncrypted)
      if (auto problem = check_password(keys)) return problem;
    if (c_.method != zip::kMethodStored && c_.method != zip::kMethodDeflated)
      return fail("unknown compression method");
    if (auto problem = check_data(std::move(keys))) return problem;
    if (c_.flags & zip::kFlagDataDescriptor)
      if (auto problem = check_descriptor()) return problem;
    if (sight_) return sight_->judge();
    return std::nullopt;
  }

 private:
  // Reads the local header (left after its name) and holds it against the central one.
  std::optional<std::string> check_local_header() {
    std::uint8_t fixed[zip::kLocalHeaderSize];
    if (f_.seek(c_.offset) || !read_fully(f_, fixed, sizeof fixed))
      return fail("local header cannot be read");
    const std::optional<zip::LocalHeader> local = zip::read_local_header(fixed);
    if (!local) return fail("no local header where the central directory points");
    local_ = *local;
    zip::Entry& l = local_.entry;
    if (!l.name.empty() &&
        !read_fully(f_, reinterpret_cast<std::uint8_t*>(l.name.data()), l.name.size()))
      return fail("local header cannot be read");
    // This program's local header is the one its writer makes of the central values; any
    // other agrees with its central header in every field the two share.
    bool same = local_.version_needed == common::get16(record_, zip::kCentralOffsetVersionNeeded);
    if (ours_) {
      const std::vector<std::uint8_t> written = zip::local_header(c_);
      same = std::equal(std::begin(fixed), std::end(fixed), written.begin());
    }
    // A writer that streams its entries may leave the CRC and sizes of a local header 0
    // and give them in the data descriptor; a reader takes them from there.
    const bool left_to_descriptor = rules_.as_reader && (c_.flags & zip::kFlagDataDescriptor) &&
                                    l.crc == 0 && l.compressed_size == 0 && l.size == 0;
    if (!same || l.name != c_.name || l.flags != c_.flags || l.method != c_.method ||
        l.dos_time != c_.dos_time || l.dos_date != c_.dos_date ||
        (!left_to_descriptor && (l.crc != c_.crc || l.compressed_size != c_.compressed_size ||
                                 l.size != c_.size)))
      return fail("local header does not match the central directory");
    return std::nullopt;
  }

  // Another writer's entry: on this disk, its extra fields (central, then local) whole.
  std::optional<std::string> check_extra_fields() {
    if (common::get16(record_, kCentralOffsetDisk) != 0)
      return fail("central directory record names another disk");
    const std::size_t central_extra = zip::kCentralHeaderSize + c_.name.size();
    if (!extra_blocks_whole(record_.subspan(
            central_extra, common::get16(record_, zip::kCentralOffsetExtraLength))))
      return fail("central extra field damaged");
    std::vector<std::uint8_t> extra(local_.extra_length);
    if (!read_fully(f_, extra.data(), extra.size())) return fail("local header cannot be read");
    if (!extra_blocks_whole(extra)) return fail("local extra field damaged");
    return std::nullopt;
  }

  // Puts the file at the entry's data, which with its descriptor must end before the
  // central directory.
  std::optional<std::string> find_data() {
    const std::uint64_t data_start = std::uint64_t{c_.offset} + zip::kLocalHeaderSize +
                                     local_.entry.name.size() + local_.extra_length;
    const std::uint64_t data_end = data_start + c_.compressed_size;
    const bool descriptor = c_.flags & zip::kFlagDataDescriptor;
    if (data_end + (descriptor ? shortest_descriptor() : 0) > rules_.central_offset)
      return fail("data runs into the central directory");
    if (f_.seek(data_start)) return fail("data cannot be read");
    length_ = c_.compressed_size;
    return std::nullopt;
  }

  // Another writer's data descriptor may go without its signature: 4 bytes shorter.
  std::size_t shortest_descriptor() const {
    return zip::kDataDescriptorSize - (rules_.as_reader ? 4 : 0);
  }

  // Reads the encryption header and checks the password against it; `keys` then decrypt
  // the data after it.
  std::optional<std::string> check_password(std::optional<zip::PkwareKeys>& keys) {
    if (rules_.password.empty()) return fail("encrypted, and no password to check it with");
    if (length_ < zip::kEncryptionHeaderSize) return fail("encryption header cut short");
    keys.emplace(rules_.password);
    std::uint8_t header[zip::kEncryptionHeaderSize];
    if (!read_fully(f_, header, sizeof header)) return fail("data cannot be read");
    length_ -= sizeof header;
    keys->decrypt(header);
    const bool descriptor = c_.flags & zip::kFlagDataDescriptor;
    const std::uint8_t check =
        static_cast<std::uint8_t>(descriptor ? c_.dos_time >> 8 : c_.crc >> 24);
    const std::uint8_t last = header[zip::kEncryptionHeaderSize - 1];
    // Writers differ in the check byte of an entry with a data descriptor; a reader
    // takes either, and the CRC-32 of the data decides.
    if (last != check &&
        !(rules_.as_reader && descriptor && last == static_cast<std::uint8_t>(c_.crc >> 24)))
      return fail("wrong password");
    return std::nullopt;
  }

  // Reads the data (decrypted, inflated) through, to its CRC-32 and size, showing it to
  // the entry's sight.
  std::optional<std::string> check_data(std::optional<zip::PkwareKeys> keys) {
    if (rules_.sights && *rules_.sights) sight_ = (*rules_.sights)(c_);
    if (sight_) sight_->start(c_.size);
    {
      EntryData data(f_, length_, std::move(keys), rules_.read_ahead);
      std::optional<std::string> problem =
          c_.method == zip::kMethodStored ? check_stored(data) : check_deflated(data);
      if (problem) return problem;
    }
    if (crc_ != c_.crc) return fail("CRC-32 does not match");
    if (size_ != c_.size) return fail("size does not match");
    return std::nullopt;
  }

  // The data descriptor after the data agrees with the central header.
  std::optional<std::string> check_descriptor() {
    const std::size_t shortest = shortest_descriptor();
    std::uint8_t dd[zip::kDataDescriptorSize];
    if (!read_fully(f_, dd, shortest)) return fail("data descriptor cannot be read");
    using common::get32;
    const bool signed_descriptor = get32(dd, 0) == zip::kDataDescriptorSignature;
    if (signed_descriptor && shortest < sizeof dd &&
        !read_fully(f_, dd + shortest, sizeof dd - shortest))
      return fail("data descriptor cannot be read");
    if (!signed_descriptor && rules_.as_reader)
      std::memmove(dd + 4, dd, shortest);  // as if the signature were there
    if ((!signed_descriptor && !rules_.as_reader) ||
        get32(dd, zip::kDescriptorOffsetCrc) != c_.crc ||
        get32(dd, zip::kDescriptorOffsetCompressedSize) != c_.compressed_size ||
        get32(dd, zip::kDescriptorOffsetSize) != c_.size)
      return fail("data descriptor does not match the central directory");
    return std::nullopt;
  }

  std::string fail(std::string_view what) const { return c_.name + ": " + std::string(what); }

  void count(const std::uint8_t* data, std::size_t n) {
    crc_ = crc32(crc_, data, static_cast<uInt>(n));
    size_ += n;
    if (sight_) sight_->bytes(std::span(data, n));
  }

  std::optional<std::string> check_stored(EntryData& data) {
    while (true) {
      const auto block = data.next();
      if (!block) return fail("data cannot be read");
      if (block->empty()) return std::nullopt;
      count(block->data(), block->size());
    }
  }

  std::optional<std::string> check_deflated(EntryData& data) {
    ZStream inflater;
    if (!inflater.ok()) return fail("cannot be inflated (out of memory)");
    z_stream& s = inflater.stream();
    // As long as the entry says it inflates to (a little for one that says nothing), at
    // most a block: a longer stream only takes more rounds.
    std::vector<std::uint8_t> out(std::clamp<std::size_t>(
        static_cast<std::size_t>(std::min<std::uint64_t>(c_.size, kBlock)), kSmallestOut, kBlock));
    int r = Z_OK;
    // Stopping after each block shows where the last one ends: the bits that fill up its
    // last byte are zero as this program's deflate leaves them, so no bit of the data
    // goes unchecked.
    std::uint8_t* start = nullptr;  // of the bytes in hand
    std::uint8_t before_start = 0;  // the byte before them
    bool ended = false;  // the last block's end is decoded; the stream ends without input
    while (r != Z_STREAM_END) {
      if (s.avail_in == 0 && !ended) {
        if (start) before_start = s.next_in[-1];
        const auto block = data.next();
        if (!block) return fail("data cannot be read");
        if (block->empty()) return fail("deflate stream cut short");
        s.next_in = start = block->data();
        s.avail_in = static_cast<uInt>(block->size());
      }
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      r = inflate(&s, Z_BLOCK);
      if (r != Z_OK && r != Z_STREAM_END) return fail("deflate stream damaged");
      count(out.data(), out.size() - s.avail_out);
      const int spare = s.data_type & 7;
      ended = (s.data_type & 192) == 192;
      if (ours_ && ended && spare > 0) {
        const std::uint8_t last = s.next_in > start ? s.next_in[-1] : before_start;
        if (last >> (8 - spare)) return fail("deflate stream not as this program ends it");
      }
    }
    if (s.avail_in != 0) return fail("data goes on after the deflate stream");
    const auto rest = data.next();
    if (!rest) return fail("data cannot be read");
    if (!rest->empty()) return fail("data goes on after the deflate stream");
    return std::nullopt;
  }

  File& f_;
  const ArchiveRules& rules_;
  const zip::Entry& c_;
  std::span<const std::uint8_t> record_;
  bool ours_;
  zip::LocalHeader local_;
  std::uint64_t length_ = 0;  // of the data still to read
  std::unique_ptr<EntrySight> sight_;
  uLong crc_ = crc32(0, nullptr, 0);
  std::uint64_t size_ = 0;
};

// An entry's record (local header, name, extra field, data, data descriptor) read into
// memory, as a file that holds it at the offsets it has in the archive. A read outside it
// fails; nothing can be written.
class HeldRecord final : public File {
 public:
  HeldRecord(std::uint64_t start, std::vector<std::uint8_t> bytes)
      : start_(start), bytes_(std::move(bytes)) {}

  platform::OsError read(void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    if (n == 0) return {};
    if (pos_ < start_ || pos_ - start_ >= bytes_.size()) return {platform::kReadFault};
    const std::size_t at = static_cast<std::size_t>(pos_ - start_);
    got = std::min(n, bytes_.size() - at);
    std::memcpy(buffer, bytes_.data() + at, got);
    pos_ += got;
    return {};
  }
  platform::OsError write(const void*, std::size_t) override { return {platform::kAccessDenied}; }
  platform::OsError seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  platform::OsError truncate() override { return {platform::kAccessDenied}; }
  platform::OsError length(std::uint64_t& out) override {
    out = start_ + bytes_.size();
    return {};
  }
  platform::OsError flush() override { return {}; }

 private:
  std::uint64_t start_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// Entry `c`'s whole record, read from `f`, when its local header gives it an extent that
// lies before the central directory and is at most kHeldRecordMost bytes long. Nothing
// otherwise, a read error included: the entry is then checked on the file itself. The
// record is read in one go at the length it has as this program writes it (the central
// name, no extra field), the rest after it when its local header says it is longer.
// `position`: where the file is (the end of the record read before), or kNowhere; where
// it is left.
std::unique_ptr<HeldRecord> read_record(File& f, const zip::Entry& c, const ArchiveRules& rules,
                                        std::uint64_t& position) {
  const std::uint64_t descriptor =
      c.flags & zip::kFlagDataDescriptor ? zip::kDataDescriptorSize : 0;
  const std::uint64_t guess =
      std::uint64_t{zip::kLocalHeaderSize} + c.name.size() + c.compressed_size + descriptor;
  // Past the limit, or into the central directory, only its local header is read, to see
  // whether it really reaches that far.
  const std::uint64_t first =
      guess > kHeldRecordMost || c.offset + guess > rules.central_offset ? zip::kLocalHeaderSize
                                                                         : guess;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(first));
  const bool there = position == c.offset;
  position = kNowhere;
  if ((!there && f.seek(c.offset)) || !read_fully(f, bytes.data(), bytes.size())) return nullptr;
  position = c.offset + first;
  const std::optional<zip::LocalHeader> local = zip::read_local_header(bytes);
  if (!local) return nullptr;
  const std::uint64_t length = std::uint64_t{zip::kLocalHeaderSize} + local->entry.name.size() +
                               local->extra_length + c.compressed_size + descriptor;
  if (length > kHeldRecordMost || c.offset + length > rules.central_offset) return nullptr;
  if (length > first) {
    bytes.resize(static_cast<std::size_t>(length));
    position = kNowhere;
    if (!read_fully(f, bytes.data() + first, bytes.size() - first)) return nullptr;
    position = c.offset + length;
  }
  bytes.resize(static_cast<std::size_t>(length));
  return std::make_unique<HeldRecord>(c.offset, std::move(bytes));
}

// The entries of one archive checked on worker threads, each from its record in memory, or
// a long one on the archive opened once more for it, while the caller reads the records of
// the entries after it, or checks an entry itself.
// The entries are handed in, in order, into a window of at most `most` entries that are
// not yet taken out in order; the caller waits for room before it reads the next one. The
// outcome is the first failure in order, whichever thread finds what first.
class WorkerChecks {
 public:
  WorkerChecks(const ArchiveRules& rules, unsigned threads)
      : rules_(rules), workers_(threads), window_(workers_, 2 * std::size_t{threads}) {
    rules_.read_ahead = false;  // the data is in memory; every core has an entry of its own
  }

  /// Waits until the window has room for another entry. False, at once, when an entry
  /// handed in failed: nothing more is to be read.
  bool room() {
    while (true) {
      while (!window_.empty() && window_.front_done() && passed(window_.front()))
        window_.pop();
      if (failed_) return false;
      if (!window_.full()) return true;
      window_.front();  // waits for the oldest
    }
  }

  /// Hands in an entry to check from `record`: its record in memory, or the archive
  /// opened once more for a long entry, read by the worker on its own.
  void check(const zip::Entry& c, std::span<const std::uint8_t> central, bool ours,
             std::unique_ptr<File> record) {
    auto p = std::make_unique<Pending>();
    p->entry = &c;
    p->central = central;
    p->ours = ours;
    p->record = std::move(record);
    window_.push(std::move(p), [this](Pending& q, std::size_t) { run(q); });
  }

  /// Hands in an entry the caller checked itself, and what it found.
  void checked(std::optional<std::string> problem) {
    failed_ = failed_ || problem;
    auto p = std::make_unique<Pending>();
    p->problem = std::move(problem);
    window_.push_done(std::move(p));
  }

  /// Waits for the entries handed in, in order, up to the first that failed: its problem
  /// (or what its check threw), or nothing when none did.
  std::optional<std::string> first_problem() {
    for (std::size_t i = 0; i < window_.size(); ++i)
      if (const Pending& p = window_.at(i); p.problem) return p.problem;
    return std::nullopt;
  }

 private:
  struct Pending {
    const zip::Entry* entry = nullptr;
    std::span<const std::uint8_t> central;
    bool ours = false;
    std::unique_ptr<File> record;  // until it is checked
    std::optional<std::string> problem;
  };

  // A check that threw counts as failed; the window throws it again when it is taken.
  static bool passed(Pending& p) { return !p.problem; }

  void run(Pending& p) {
    try {
      p.problem = EntryCheck(*p.record, rules_, *p.entry, p.central, p.ours).run();
    } catch (...) {
      p.record.reset();
      failed_ = true;
      throw;
    }
    p.record.reset();  // its memory is free for the next record
    if (p.problem) failed_ = true;
  }

  ArchiveRules rules_;
  std::atomic<bool> failed_ = false;  // an entry handed in failed
  Pipeline workers_;
  InOrder<Pending> window_;  // last: taken back before the workers end
};

// What is wrong with the directory as a whole: the end record is not the one the writer
// writes for it, or the entries are not those intended.
std::optional<std::string> directory_problem(const Directory& dir, const Intended* intended) {
  if (!std::ranges::equal(dir.end_bytes,
                          zip::end_record(dir.entries.size(), dir.end.central_size,
                                          dir.end.central_offset)))
    return "end record is not as this program writes it";
  if (!intended) return std::nullopt;
  const std::vector<std::uint8_t>& found = intended->found;
  if (dir.central.size() < found.size() ||
      !std::equal(found.begin(), found.end(), dir.central.begin()))
    return "the entries the archive held before were changed";
  if (dir.entries.size() != intended->names.size())
    return std::to_string(dir.entries.size()) + " entries where " +
           std::to_string(intended->names.size()) + " were meant";
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    if (dir.entries[i].name != intended->names[i])
      return dir.entries[i].name + ": not the entry meant there (" + intended->names[i] + ")";
  }
  return std::nullopt;
}

}  // namespace

bool read_directory(File& f, Directory& out) {
  std::uint64_t length = 0;
  if (f.length(length) || length < zip::kEndRecordSize) return false;
  const std::uint64_t tail_start = length - std::min<std::uint64_t>(length, kLongestTail);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(length - tail_start));
  if (f.seek(tail_start) || !read_fully(f, tail.data(), tail.size())) return false;
  const auto end = zip::find_end_record(tail, tail_start, length);
  if (!end) return false;
  out.end = *end;
  out.end_bytes.assign(tail.begin() + static_cast<std::ptrdiff_t>(end->position - tail_start),
                       tail.end());
  out.central.resize(end->central_size);
  if (f.seek(end->central_offset) || !read_fully(f, out.central.data(), out.central.size()))
    return false;
  auto entries = zip::read_central_directory(out.central, out.end);
  if (!entries) return false;
  out.entries = std::move(*entries);
  return true;
}

namespace {

// How an archive is checked: what verify_archive and verify_as_reader ask.
struct CheckAsked {
  std::string_view password;
  unsigned threads = 1;
  const Intended* intended = nullptr;
  bool as_reader = false;  // as a reader judges another writer's archive
  const EntrySights* sights = nullptr;
};

// Opens the archive and reads its directory; the problem when that fails or the directory
// is not as it should be.
std::optional<std::string> open_archive(platform::Files& files, std::string_view archive,
                                        const CheckAsked& asked, Verification& v,
                                        std::unique_ptr<File>& file, Directory& dir) {
  platform::Opened opened = files.open(archive, platform::OpenMode::ReadFromDevice);
  if (!opened.file) return "cannot be opened" + common::dos_error(opened.error.code);
  file = std::move(opened.file);
  if (file->length(v.bytes)) return "cannot be read";
  if (!read_directory(*file, dir)) return "no readable central directory";
  v.entries = dir.entries.size();
  if (asked.as_reader) return std::nullopt;
  return directory_problem(dir, asked.intended);
}

ArchiveRules rules_for(const Directory& dir, const CheckAsked& asked) {
  ArchiveRules rules;
  rules.central_offset = dir.end.central_offset;
  rules.password = asked.password;
  if (asked.intended) rules.level = asked.intended->level;
  rules.read_ahead = asked.threads > 1;
  rules.as_reader = asked.as_reader;
  rules.sights = asked.sights;
  return rules;
}

// Opens the archive once more, for a worker to read a long entry on; null when it cannot.
using Reopen = std::function<std::unique_ptr<File>()>;

// Checks the entries in directory order, on the caller's thread, or, with more than one
// thread, each held in memory on the workers, a long one read by a worker on the archive
// opened once more (`reopen`; when it cannot be, the caller checks it); the first problem
// in order.
std::optional<std::string> check_entries(File& file, const Directory& dir,
                                         const ArchiveRules& rules, const CheckAsked& asked,
                                         const Reopen& reopen) {
  // The central headers written by someone else: not held to this program's bytes.
  const std::size_t found = asked.as_reader  ? dir.central.size()
                            : asked.intended ? asked.intended->found.size()
                                             : 0;
  std::optional<WorkerChecks> workers;
  if (asked.threads > 1) workers.emplace(rules, asked.threads);
  std::size_t at = 0;  // of the entry's central header in the directory
  std::uint64_t position = kNowhere;  // of the file
  for (const zip::Entry& entry : dir.entries) {
    const std::size_t length = zip::central_header_length(dir.central, at);
    const std::span<const std::uint8_t> record(dir.central.data() + at, length);
    const bool ours = at >= found;
    at += length;
    if (!workers) {
      if (auto problem = EntryCheck(file, rules, entry, record, ours).run()) return problem;
      continue;
    }
    if (!workers->room()) break;
    if (std::unique_ptr<HeldRecord> held = read_record(file, entry, rules, position)) {
      workers->check(entry, record, ours, std::move(held));
    } else if (std::unique_ptr<File> own = reopen()) {
      workers->check(entry, record, ours, std::move(own));
    } else {
      position = kNowhere;  // the check moves the file on
      workers->checked(EntryCheck(file, rules, entry, record, ours).run());
    }
  }
  return workers ? workers->first_problem() : std::nullopt;
}

Verification verify(platform::Files& files, std::string_view archive, const CheckAsked& asked) {
  Verification v;
  std::unique_ptr<File> file;
  Directory dir;
  std::optional<std::string> problem = open_archive(files, archive, asked, v, file, dir);
  const Reopen reopen = [&]() -> std::unique_ptr<File> {
    return files.open(archive, platform::OpenMode::ReadFromDevice).file;
  };
  if (!problem) problem = check_entries(*file, dir, rules_for(dir, asked), asked, reopen);
  v.verified = !problem;
  if (problem) v.problem = std::move(*problem);
  return v;
}

}  // namespace

Verification verify_archive(platform::Files& files, std::string_view archive,
                            std::string_view password, unsigned threads,
                            const Intended* intended, const EntrySights& sights) {
  return verify(files, archive, {password, threads, intended, false, &sights});
}

Verification verify_as_reader(platform::Files& files, std::string_view archive,
                              std::string_view password, unsigned threads,
                              const EntrySights& sights) {
  return verify(files, archive, {password, threads, nullptr, true, &sights});
}

bool file_crc32(platform::Files& files, std::string_view name, std::uint32_t& crc,
                std::uint64_t& bytes) {
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (!opened.file) return false;
  uLong sum = crc32(0, nullptr, 0);
  bytes = 0;
  std::vector<std::uint8_t> block(kBlock);
  while (true) {
    std::size_t got = 0;
    if (common::read_up_to(*opened.file, block.data(), block.size(), got)) return false;
    if (got == 0) break;
    sum = crc32(sum, block.data(), static_cast<uInt>(got));
    bytes += got;
  }
  crc = static_cast<std::uint32_t>(sum);
  return true;
}

}  // namespace archive
