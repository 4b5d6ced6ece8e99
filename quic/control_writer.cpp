#include "quic/control_writer.hpp"

#include <algorithm>

namespace tamrin {

bool ControlWriter::push(Bytes record) {
  if (!has_room()) {
    return false;
  }
  records_.push_back(std::move(record));
  return true;
}

std::vector<ByteView> ControlWriter::unsent() const {
  std::vector<ByteView> pieces;
  std::uint64_t start = written_end_;
  for (std::size_t i = written_; i < records_.size(); ++i) {
    const Bytes& record = records_[i];
    const std::size_t skip = sent_offset_ > start ? sent_offset_ - start : 0;
    pieces.push_back(ByteView(record).subspan(skip));
    start += record.size();
  }
  return pieces;
}

std::size_t ControlWriter::sent(std::size_t n) {
  std::uint64_t queued_end = written_end_;
  for (std::size_t i = written_; i < records_.size(); ++i) {
    queued_end += records_[i].size();
  }
  sent_offset_ = std::min<std::uint64_t>(sent_offset_ + n, queued_end);
  std::size_t completed = 0;
  while (written_ < records_.size() && written_end_ + records_[written_].size() <= sent_offset_) {
    written_end_ += records_[written_].size();
    ++written_;
    ++completed;
  }
  return completed;
}

void ControlWriter::acknowledged(std::uint64_t end) {
  // Only written records can be wholly acknowledged; anything beyond is not ours to count.
  end = std::min(end, written_end_);
  while (written_ > 0 && front_offset_ + records_.front().size() <= end) {
    front_offset_ += records_.front().size();
    records_.pop_front();
    --written_;
  }
}

}  // namespace tamrin
