#include "settings/table_look.h"

#include <algorithm>

#include "common/bytes.h"
#include "settings/dbf_format.h"

namespace settings::dbf {
namespace {

// The few words a look gives for a header that cannot be used.
std::string header_words(HeaderProblem p) {
  switch (p) {
    case HeaderProblem::None: break;
    case HeaderProblem::NotDbf: return "no dBASE header";
    case HeaderProblem::Truncated: return "cut short";
    case HeaderProblem::BadHeader: return "header damaged";
  }
  return {};
}

}  // namespace

void TableLook::start(std::uint64_t length) {
  *this = TableLook{};
  length_ = length;
}

void TableLook::bytes(std::span<const std::uint8_t> b) {
  if (b.empty()) return;
  const std::uint64_t at = seen_;
  seen_ += b.size();
  last_byte_ = b.back();
  if (!problem_.empty()) return;
  if (!decoded_) {
    // The header is gathered first: 32 bytes tell its length, then the rest of it.
    std::size_t used = 0;
    while (!decoded_ && used < b.size()) {
      const std::size_t want = head_.size() < kHeaderSize ? kHeaderSize : header_length_;
      const std::size_t take = std::min(want - head_.size(), b.size() - used);
      head_.insert(head_.end(), b.begin() + static_cast<std::ptrdiff_t>(used),
                   b.begin() + static_cast<std::ptrdiff_t>(used + take));
      used += take;
      if (head_.size() == kHeaderSize && header_length_ == 0) {
        header_length_ = common::get16(head_, kOffsetHeaderLength);
        // A header too short for one field leaves nothing to gather.
        if (header_length_ < kHeaderSize + kDescriptorSize + 1) header_length_ = kHeaderSize;
      }
      if (head_.size() == std::max<std::size_t>(header_length_, kHeaderSize)) header_complete();
      if (!problem_.empty()) return;
    }
    if (!decoded_) return;
  }
  // One flag byte per record, counted by the header or not; deleted ones among those
  // counted.
  for (; next_flag_ < flags_end_ && next_flag_ < seen_; next_flag_ += record_length_) {
    const std::uint8_t flag = b[static_cast<std::size_t>(next_flag_ - at)];
    if (flag == kDeletedRecord) {
      if (next_flag_ < counted_end_) ++deleted_;
    } else if (flag != kLiveRecord) {
      ++odd_flags_;
    }
  }
}

void TableLook::header_complete() {
  Header h;
  const HeaderProblem p = parse_header(head_, length_, h);
  head_ = {};
  if (p != HeaderProblem::None) {
    problem_ = header_words(p);
    return;
  }
  std::size_t fields = 1;  // the flag byte
  for (const Field& f : h.fields) fields += static_cast<std::size_t>(f.width);
  if (fields != h.record_length) {
    problem_ = "record length is not that of its fields";
    return;
  }
  decoded_ = true;
  count_ = h.record_count;
  header_length_ = h.header_length;
  record_length_ = h.record_length;
  counted_end_ = std::uint64_t{header_length_} + std::uint64_t{count_} * record_length_;
  const std::uint64_t whole = (length_ - header_length_) / record_length_;
  flags_end_ = header_length_ + whole * record_length_;
  next_flag_ = header_length_;
}

TableFacts TableLook::facts() const {
  TableFacts f;
  f.size = seen_;
  const auto not_dbase = [&](std::string why) {
    f.why_not = std::move(why);
    return f;
  };
  if (seen_ == 0) return not_dbase("0 bytes");
  // The length the reader announced is the one the header was checked against.
  if (seen_ < length_) return not_dbase("cut short");
  if (seen_ > length_) return not_dbase("longer than announced");
  if (!problem_.empty()) return not_dbase(problem_);
  if (!decoded_) {
    Header h;
    return not_dbase(header_words(parse_header(head_, seen_, h)));
  }
  if (odd_flags_ > 0)
    return not_dbase(std::to_string(odd_flags_) + (odd_flags_ == 1 ? " record" : " records") +
                     " without a record flag");
  const std::uint64_t tail = seen_ - flags_end_;
  if (tail > 1 || (tail == 1 && last_byte_ != kEndOfFile))
    return not_dbase(std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
                     " past its records");
  f.dbase = true;
  f.records = count_;
  f.deleted = deleted_;
  f.record_length = record_length_;
  return f;
}

}  // namespace settings::dbf
