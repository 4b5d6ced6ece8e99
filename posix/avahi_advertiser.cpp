/*
 * Publishes one network service through Avahi and waits for the daemon to confirm it. advertise
 * builds the instance label, a threaded poll, a client and an entry group holding the service with
 * no TXT data, and commits the group. It then starts the poll thread and blocks for up to five
 * seconds on a shared Outcome, which the client and group callbacks fill from Avahi's thread; the
 * first value they set decides the result. Every early return drops the partly built registration,
 * so its destructor frees whatever was already made.
 */
#include "posix/avahi_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tamrin {
namespace {

// How long the daemon has to confirm the registration.
constexpr std::chrono::seconds kRegisterWait{5};

std::uint32_t status_of(int avahi_error) {
  // Avahi error codes are negative; negating gives the positive status reported, so -5 becomes 5.
  return static_cast<std::uint32_t>(-avahi_error);
}

// The registration's outcome, set on Avahi's thread and awaited on the caller's.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  // 0 when established, else the Avahi error.
  std::optional<int> result;

  void set(int value) {
    {
      std::lock_guard lock(mutex);
      // Only the first outcome is kept, so a later state change cannot overwrite it.
      if (!result)
        result = value;
    }
    // Waiters are woken after the lock is released.
    changed.notify_all();
  }
};

class AvahiRegistration final : public Advertisement {
 public:
  AvahiRegistration() = default;
  AvahiRegistration(const AvahiRegistration&) = delete;
  AvahiRegistration& operator=(const AvahiRegistration&) = delete;

  // Freeing the client withdraws the group; the poll thread is stopped first so that no callback
  // runs while the objects go.
  ~AvahiRegistration() override {
    // The poll is stopped only if it was started, and before the client is freed.
    if (poll != nullptr && started)
      avahi_threaded_poll_stop(poll);
    if (client != nullptr)
      avahi_client_free(client);
    if (poll != nullptr)
      avahi_threaded_poll_free(poll);
  }

  const std::string& instance_name() const override { return name; }

  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  bool started = false;
  std::string name;
  Outcome outcome;
};

void on_client_state(AvahiClient* client, AvahiClientState state, void* context) {
  // Only a client failure decides the outcome; other client states are ignored.
  if (state == AVAHI_CLIENT_FAILURE)
    static_cast<Outcome*>(context)->set(avahi_client_errno(client));
}

void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
  auto* outcome = static_cast<Outcome*>(context);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      outcome->set(0);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      outcome->set(AVAHI_ERR_COLLISION);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      outcome->set(avahi_client_errno(avahi_entry_group_get_client(group)));
      break;
    // Other group states leave the outcome unset, so the caller keeps waiting.
    default:
      break;
  }
}

}  // namespace

Result<std::unique_ptr<Advertisement>, AdvertiseError> AvahiAdvertiser::advertise(
    std::string_view display_name, std::uint16_t port) {
  auto label = service_instance_label(display_name);
  if (!label)
    return Err{label.error()};

  auto registration = std::make_unique<AvahiRegistration>();
  registration->name = service_instance_name(*label);
  registration->poll = avahi_threaded_poll_new();
  if (registration->poll == nullptr)
    return Err{AdvertiseError::with_status(0)};

  int error = 0;
  registration->client =
      avahi_client_new(avahi_threaded_poll_get(registration->poll), AvahiClientFlags(0),
                       on_client_state, &registration->outcome, &error);
  if (registration->client == nullptr)
    return Err{AdvertiseError::with_status(status_of(error))};

  // Until the poll thread runs, no callback can race with these calls.
  AvahiEntryGroup* group =
      avahi_entry_group_new(registration->client, on_group_state, &registration->outcome);
  if (group == nullptr)
    return Err{AdvertiseError::with_status(status_of(avahi_client_errno(registration->client)))};
  const std::string type(kServiceType);
  // No TXT data: the trailing null ends the empty list.
  error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                        AvahiPublishFlags(0), label->c_str(), type.c_str(), nullptr,
                                        nullptr, port, nullptr);
  if (error == 0)
    error = avahi_entry_group_commit(group);
  if (error != 0)
    return Err{AdvertiseError::with_status(status_of(error))};

  // started is set only once the thread runs, so the destructor knows whether to stop it.
  if (avahi_threaded_poll_start(registration->poll) != 0)
    return Err{AdvertiseError::with_status(0)};
  registration->started = true;

  Outcome& outcome = registration->outcome;
  std::unique_lock lock(outcome.mutex);
  // The predicate covers a result set before the wait begins and spurious wakeups; after five
  // seconds with none, the result is a timeout.
  if (!outcome.changed.wait_for(lock, kRegisterWait, [&] { return outcome.result.has_value(); }))
    return Err{AdvertiseError::timeout()};
  if (*outcome.result != 0)
    return Err{AdvertiseError::with_status(status_of(*outcome.result))};
  lock.unlock();
  return std::unique_ptr<Advertisement>(std::move(registration));
}

}  // namespace tamrin
