// Strokes, pen datagrams and the network shaping, judged by the connector's own decoders and
// freshness window.
#include "tools/tamrin-padsim/pen_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/frames/pen_datagram.hpp"
#include "core/link/datagram_acceptance.hpp"
#include "core/link/freshness_window.hpp"
#include "tools/tamrin-padsim/datagram_shaper.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/stroke.hpp"

namespace tamrin::padsim {
namespace {

constexpr std::uint64_t kPeriod = 4'166'667;  // 240 Hz
constexpr std::uint64_t kStart = 5'000'000'000;

TEST(Stroke, EveryShapeIsAValidStrokeFromHoverToLeave) {
  for (StrokeShape shape : {StrokeShape::Line, StrokeShape::Circle, StrokeShape::Spiral}) {
    for (std::uint32_t index : {0u, 3u, 254u, 255u}) {
      const auto stroke = make_stroke({shape, 100, index, 1000});
      ASSERT_EQ(stroke.size(), 103u);
      EXPECT_EQ(stroke.front().phase, PenPhase::Hover);
      EXPECT_EQ(stroke[stroke.size() - 2].phase, PenPhase::Lift);
      EXPECT_EQ(stroke.back().phase, PenPhase::Leave);
      for (std::size_t i = 0; i < stroke.size(); ++i) {
        const PenSample& sample = stroke[i];
        EXPECT_EQ(sample.sample_number, 1000 + i);
        EXPECT_NE(sample.stroke, 0);
        if (i > 0 && i <= 100) {
          EXPECT_EQ(sample.phase, PenPhase::Contact);
        }
        // The connector's decoder reads back exactly what was drawn.
        const PenSampleBytes bytes = encode_pen_sample(sample);
        auto decoded = decode_pen_sample(bytes);
        ASSERT_TRUE(decoded) << debug_text(decoded.error());
        EXPECT_EQ(decoded.value(), sample);
      }
    }
  }
}

std::vector<PenSampleBytes> stroke_bytes(std::uint32_t samples) {
  std::vector<PenSampleBytes> out;
  for (const PenSample& sample : make_stroke({StrokeShape::Circle, samples, 0, 1}))
    out.push_back(encode_pen_sample(sample));
  return out;
}

TEST(PenStream, DatagramsDecodeWithConsecutiveHistoryOfAtMostThree) {
  for (DatagramForm form : {DatagramForm::V1, DatagramForm::V2}) {
    PenStream stream(form);
    const auto samples = stroke_bytes(20);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint64_t timestamp = kStart + i * kPeriod;
      auto datagram = decode_pen_datagram(stream.next(samples[i], timestamp));
      ASSERT_TRUE(datagram) << debug_text(datagram.error());
      EXPECT_EQ(datagram->sequence, i + 1);
      EXPECT_EQ(datagram->timestamp, timestamp);
      EXPECT_EQ(datagram->sample, samples[i]);
      if (form == DatagramForm::V1) {
        EXPECT_FALSE(datagram->history);
        continue;
      }
      ASSERT_TRUE(datagram->history);
      const auto history = datagram->history->view();
      EXPECT_EQ(history.size(), std::min<std::size_t>(i, 3));
      for (std::size_t k = 0; k < history.size(); ++k)
        EXPECT_EQ(history[k].sample, samples[i - 1 - k]);
    }
  }
}

TEST(PenStream, HistoryLeavesOutSamplesOlderThan50Ms) {
  PenStream stream(DatagramForm::V2);
  const auto samples = stroke_bytes(4);
  // 30 ms apart: only the previous sample is young enough to repeat.
  for (std::size_t i = 0; i < 4; ++i) {
    auto datagram = decode_pen_datagram(stream.next(samples[i], kStart + i * 30'000'000));
    ASSERT_TRUE(datagram) << debug_text(datagram.error());
    EXPECT_EQ(datagram->history->count, i == 0 ? 0 : 1);
  }
}

TEST(PenStream, HistoryFitsTheNegotiatedDatagramSize) {
  const auto samples = stroke_bytes(6);
  for (const auto& [max_payload, most] : {std::pair<std::size_t, std::size_t>{56, 0},
                                          {96, 0},
                                          {97, 1},
                                          {176, 2},
                                          {177, 3},
                                          {1200, 3}}) {
    PenStream stream(DatagramForm::V2, max_payload);
    std::size_t longest = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Bytes datagram = stream.next(samples[i], kStart + i * kPeriod);
      EXPECT_LE(datagram.size(), std::max<std::size_t>(max_payload, 57));
      auto decoded = decode_pen_datagram(datagram);
      ASSERT_TRUE(decoded) << debug_text(decoded.error());
      longest = std::max<std::size_t>(longest, decoded->history->count);
    }
    EXPECT_EQ(longest, most) << max_payload;
  }
}

struct Delivery {
  std::vector<std::uint32_t> released;  // sample numbers in release order
  std::size_t malformed = 0;
};

// The shaped stream through the connector's datagram acceptance, all arriving in one instant so
// that nothing is stale.
Delivery deliver(const ShaperConfig& shaping, DatagramForm form, std::uint32_t contacts) {
  PenStream stream(form);
  DatagramShaper shaper(shaping);
  FreshnessWindow window;
  Delivery delivery;
  const auto samples = stroke_bytes(contacts);
  auto arrive = [&](const Bytes& datagram) {
    const DatagramResult result = accept_datagram(window, datagram, 7, true, kStart);
    if (std::holds_alternative<DatagramMalformed>(result))
      ++delivery.malformed;
    for (const PenSampleBytes& sample : released_samples(result))
      delivery.released.push_back(decode_pen_sample(sample)->sample_number);
  };
  for (std::size_t i = 0; i < samples.size(); ++i)
    for (const Bytes& datagram : shaper.push(stream.next(samples[i], kStart - 40'000'000 + i)))
      arrive(datagram);
  for (const Bytes& datagram : shaper.flush())
    arrive(datagram);
  return delivery;
}

TEST(DatagramShaper, ShapedStreamsStayWithinTheSequenceRules) {
  struct Case {
    ShaperConfig shaping;
    DatagramForm form;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, DatagramForm::V1},       {{0.2, 0, 0, 2}, DatagramForm::V1},
      {{0, 0.3, 0, 3}, DatagramForm::V2},     {{0, 0, 0.3, 4}, DatagramForm::V2},
      {{0.1, 0.1, 0.1, 5}, DatagramForm::V2}, {{0.5, 0.5, 0.5, 6}, DatagramForm::V1},
  };
  for (const Case& test : cases) {
    const Delivery delivery = deliver(test.shaping, test.form, 500);
    EXPECT_EQ(delivery.malformed, 0u);
    // Released at most once each, in ascending order: the window never replays the pen.
    EXPECT_TRUE(std::is_sorted(delivery.released.begin(), delivery.released.end()));
    EXPECT_EQ(std::set<std::uint32_t>(delivery.released.begin(), delivery.released.end()).size(),
              delivery.released.size());
  }
}

TEST(DatagramShaper, HistoryMakesGoodIsolatedLosses) {
  // One loss in ten with a fixed seed never loses four in a row over 500 datagrams; with history
  // every sample still arrives, without it the losses show.
  const ShaperConfig shaping{0.1, 0, 0, 7};
  EXPECT_EQ(deliver(shaping, DatagramForm::V2, 500).released.size(), 503u);
  EXPECT_LT(deliver(shaping, DatagramForm::V1, 500).released.size(), 490u);
}

TEST(DatagramShaper, SameSeedSameNetwork) {
  const ShaperConfig shaping{0.2, 0.2, 0.2, 42};
  EXPECT_EQ(deliver(shaping, DatagramForm::V1, 300).released,
            deliver(shaping, DatagramForm::V1, 300).released);
}

TEST(DatagramShaper, DuplicatesAndReordersWithoutChangingDatagrams) {
  DatagramShaper shaper({0, 1, 0, 9});
  EXPECT_EQ(shaper.push(Bytes{1, 2}), (std::vector<Bytes>{{1, 2}, {1, 2}}));
  DatagramShaper late({0, 0, 1, 9});
  EXPECT_TRUE(late.push(Bytes{1}).empty());
  // The held one goes out after the next, which is itself held only when nothing else is.
  EXPECT_EQ(late.push(Bytes{2}), (std::vector<Bytes>{{2}, {1}}));
  EXPECT_TRUE(late.push(Bytes{3}).empty());
  EXPECT_EQ(late.flush(), (std::vector<Bytes>{{3}}));
}

}  // namespace
}  // namespace tamrin::padsim
