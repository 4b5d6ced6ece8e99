#include "core/link/datagram_acceptance.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"

namespace tamrin {
namespace {

DatagramResult fresh_or_dropped(FreshnessVerdict verdict, const PenSampleBytes& sample) {
  if (verdict == FreshnessVerdict::Fresh)
    return DatagramReleased{sample};
  return DatagramDropped{verdict};
}

// Built in place in the result: the list is the largest thing on the pen path.
DatagramResult released_list(const PenDatagram& datagram, const HistoryCheck& check) {
  DatagramResult result{std::in_place_type<DatagramReleasedList>};
  auto& list = std::get<DatagramReleasedList>(result);
  for (const std::uint8_t position : check.released_view())
    list.samples[list.count++] = datagram.history->entries[position].sample;
  if (check.current == FreshnessVerdict::Fresh)
    list.samples[list.count++] = datagram.sample;
  return result;
}

}  // namespace

std::span<const PenSampleBytes> released_samples(const DatagramResult& result) {
  if (const auto* one = std::get_if<DatagramReleased>(&result))
    return {&one->sample, 1};
  if (const auto* list = std::get_if<DatagramReleasedList>(&result))
    return list->view();
  return {};
}

std::string debug_text(const DatagramResult& result) {
  return std::visit(
      Overloaded{
          [](const DatagramReleased&) -> std::string { return "Released"; },
          [](const DatagramReleasedList& list) -> std::string {
            return fmt::format("ReleasedList({})", list.count);
          },
          [](const DatagramDropped& dropped) -> std::string {
            return fmt::format("Dropped({})", debug_text(dropped.verdict));
          },
          [](const DatagramMalformed& malformed) -> std::string {
            return fmt::format("Malformed({})", debug_text(malformed.error));
          },
          [](const DatagramNotEstablished&) -> std::string { return "NotEstablished"; },
      },
      result);
}

DatagramResult accept_datagram(FreshnessWindow& window, ByteView bytes, std::uint8_t link_version,
                               bool established, std::uint64_t now) {
  if (!established)
    return DatagramNotEstablished{};
  PenDatagram datagram;
  if (auto decoded = decode_pen_datagram_into(bytes, datagram); !decoded)
    return DatagramMalformed{decoded.error()};

  if (!datagram.history)
    return fresh_or_dropped(window.check(datagram.sequence, datagram.timestamp, now),
                            datagram.sample);
  // Links below this version never agreed to history, even an empty one.
  if (link_version < kPenHistoryMinLinkVersion)
    return DatagramMalformed{WireError::unsupported_version(datagram.version)};

  const PenHistory& history = *datagram.history;
  std::array<FreshnessStamp, kPenHistoryCapacity> stamps{};
  for (std::size_t i = 0; i < history.count; ++i)
    stamps[i] = FreshnessStamp{history.entries[i].sequence, history.entries[i].timestamp};
  const HistoryCheck check =
      window.check_with_history(FreshnessStamp{datagram.sequence, datagram.timestamp},
                                std::span<const FreshnessStamp>(stamps.data(), history.count), now);

  if (check.released_count == 0)
    return fresh_or_dropped(check.current, datagram.sample);
  return released_list(datagram, check);
}

}  // namespace tamrin
