// The tray's advertisement on its thread: failures are tried again, a resume or an address change
// makes it anew, and the end withdraws it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "connector/tray/advertisement_slot.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;

// Answers from a script (an error, or nothing for a registration) and counts the registrations
// alive, so that a test sees one withdrawn.
class ScriptedAdvertiser final : public ServiceAdvertiser {
 public:
  class Registration final : public Advertisement {
   public:
    explicit Registration(ScriptedAdvertiser& owner) : owner_(owner) {}
    ~Registration() override {
      std::lock_guard lock(owner_.mutex_);
      --owner_.alive_;
      owner_.changed_.notify_all();
    }
    const std::string& instance_name() const override { return name_; }

   private:
    ScriptedAdvertiser& owner_;
    std::string name_ = "Desk._lintra._udp.local";
  };

  explicit ScriptedAdvertiser(std::deque<std::optional<AdvertiseError>> script)
      : script_(std::move(script)) {}

  Result<std::unique_ptr<Advertisement>, AdvertiseError> advertise(std::string_view,
                                                                   std::uint16_t) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    std::optional<AdvertiseError> answer;
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    changed_.notify_all();
    if (answer)
      return Err{*answer};
    // A second registration alive at once would mean the old one was not withdrawn first.
    most_alive_ = std::max(most_alive_, ++alive_);
    return std::unique_ptr<Advertisement>(std::make_unique<Registration>(*this));
  }

  // Waits until `calls` attempts were made and `alive` registrations stand.
  bool wait_for(int calls, int alive) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ == calls && alive_ == alive; });
  }
  int alive() {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  int most_alive() {
    std::lock_guard lock(mutex_);
    return most_alive_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<AdvertiseError>> script_;
  int calls_ = 0;
  int alive_ = 0;
  int most_alive_ = 0;
};

// Millisecond waits, so that the retries come quickly.
constexpr AdvertisementTiming kQuick{1'000'000, 4'000'000, 1'000'000};

TEST(AdvertisementKeeperTest, TriesAgainAfterFailuresAndAnewAfterANetworkChange) {
  ScriptedAdvertiser advertiser(
      {AdvertiseError::timeout(), AdvertiseError::with_status(9002), std::nullopt, std::nullopt});
  {
    AdvertisementKeeper keeper(advertiser, "Desk", 47282, kQuick);
    ASSERT_TRUE(advertiser.wait_for(3, 1));
    keeper.network_changed();
    ASSERT_TRUE(advertiser.wait_for(4, 1));
  }
  EXPECT_EQ(advertiser.alive(), 0);
  EXPECT_EQ(advertiser.most_alive(), 1);
}

}  // namespace
}  // namespace tamrin
