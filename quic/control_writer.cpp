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
  std::uint64_t start = front_offset_;
  for (const Bytes& record : records_) {
    const std::uint64_t end = start + record.size();
    if (end > sent_offset_) {
      const std::size_t skip = sent_offset_ > start ? sent_offset_ - start : 0;
      pieces.push_back(ByteView(record).subspan(skip));
    }
    start = end;
  }
  return pieces;
}

void ControlWriter::sent(std::size_t n) {
  std::uint64_t queued_end = front_offset_;
  for (const Bytes& record : records_) {
    queued_end += record.size();
  }
  sent_offset_ = std::min<std::uint64_t>(sent_offset_ + n, queued_end);
}

std::size_t ControlWriter::acknowledged(std::uint64_t end) {
  // Acknowledged bytes were sent; anything beyond is not ours to count.
  end = std::min(end, sent_offset_);
  std::size_t completed = 0;
  while (!records_.empty() && front_offset_ + records_.front().size() <= end) {
    front_offset_ += records_.front().size();
    records_.pop_front();
    ++completed;
  }
  return completed;
}

}  // namespace tamrin
