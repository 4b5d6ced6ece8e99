#include "win/dns_service_registration.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <windns.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "win/computer_name.hpp"
#include "win/windows_text.hpp"

namespace tamrin {
namespace {

constexpr auto kAnswerWait = std::chrono::seconds(5);
// The registration goes on and its outcome comes through the callback (missing from the
// mingw-w64 headers).
constexpr DWORD kDnsRequestPending = 9506;

struct DnsServiceFunctions {
  decltype(&DnsServiceConstructInstance) construct = nullptr;
  decltype(&DnsServiceRegister) register_service = nullptr;
  decltype(&DnsServiceDeRegister) deregister_service = nullptr;
  decltype(&DnsServiceFreeInstance) free_instance = nullptr;

  bool complete() const {
    return construct != nullptr && register_service != nullptr && deregister_service != nullptr &&
           free_instance != nullptr;
  }
};

template <class Function>
Function dnsapi_function(HMODULE dnsapi, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dnsapi, name)));
}

const DnsServiceFunctions& dns_service_functions() {
  static const DnsServiceFunctions functions = [] {
    DnsServiceFunctions found;
    // From the system folder only, never from beside the program.
    const HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dnsapi == nullptr)
      return found;
    found.construct =
        dnsapi_function<decltype(found.construct)>(dnsapi, "DnsServiceConstructInstance");
    found.register_service =
        dnsapi_function<decltype(found.register_service)>(dnsapi, "DnsServiceRegister");
    found.deregister_service =
        dnsapi_function<decltype(found.deregister_service)>(dnsapi, "DnsServiceDeRegister");
    found.free_instance =
        dnsapi_function<decltype(found.free_instance)>(dnsapi, "DnsServiceFreeInstance");
    return found;
  }();
  return functions;
}

// Where the DNS client's completion callback leaves its status; it holds one.
struct StatusChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<DWORD> status;

  void post(DWORD value) {
    {
      std::lock_guard lock(mutex);
      if (!status)
        status = value;
    }
    arrived.notify_all();
  }

  // The status, or nothing when none came within the wait.
  std::optional<DWORD> take() {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, kAnswerWait, [this] { return status.has_value(); });
    return std::exchange(status, std::nullopt);
  }
};

VOID WINAPI registration_complete(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
  static_cast<StatusChannel*>(context)->post(status);
  if (instance != nullptr)
    dns_service_functions().free_instance(instance);
}

// What a registration keeps: the DNS client reads the request, the instance and the channel
// until it has answered.
struct RegistrationState {
  std::string instance_name;
  std::wstring service_name;
  std::wstring host_name;
  PDNS_SERVICE_INSTANCE instance = nullptr;
  DNS_SERVICE_REGISTER_REQUEST request{};
  StatusChannel channel;
};

// The DNS client has not answered and may still use the state: it is kept for the rest of the
// process rather than freed under the client's feet. It happens at most once per registration.
void keep_for_late_answer(std::unique_ptr<RegistrationState> state) {
  (void)state.release();
}

class DnsServiceRegistration final : public Advertisement {
 public:
  explicit DnsServiceRegistration(std::unique_ptr<RegistrationState> state)
      : state_(std::move(state)) {}

  ~DnsServiceRegistration() override {
    const DnsServiceFunctions& dns = dns_service_functions();
    const DWORD started = dns.deregister_service(&state_->request, nullptr);
    if (started == kDnsRequestPending && !state_->channel.take()) {
      keep_for_late_answer(std::move(state_));
      return;
    }
    dns.free_instance(state_->instance);
  }

  const std::string& instance_name() const override { return state_->instance_name; }

 private:
  std::unique_ptr<RegistrationState> state_;
};

}  // namespace

Result<std::unique_ptr<Advertisement>, AdvertiseError> register_dns_service(
    const std::string& instance_name, std::uint16_t port) {
  const std::optional<std::string> host = computer_dns_host_name();
  if (!host)
    return Err{AdvertiseError::bad_name()};
  std::optional<std::wstring> service_name = wide_text(instance_name);
  std::optional<std::wstring> host_name = wide_text(*host + ".local");
  if (!service_name || !host_name)
    return Err{AdvertiseError::bad_name()};
  const DnsServiceFunctions& dns = dns_service_functions();
  if (!dns.complete())
    return Err{AdvertiseError::with_status(ERROR_PROC_NOT_FOUND)};

  auto state = std::make_unique<RegistrationState>();
  state->instance_name = instance_name;
  state->service_name = std::move(*service_name);
  state->host_name = std::move(*host_name);
  state->instance = dns.construct(state->service_name.c_str(), state->host_name.c_str(), nullptr,
                                  nullptr, port, 0, 0, 0, nullptr, nullptr);
  if (state->instance == nullptr)
    return Err{AdvertiseError::with_status(0)};
  DNS_SERVICE_REGISTER_REQUEST& request = state->request;
  request.Version = DNS_QUERY_REQUEST_VERSION1;
  request.InterfaceIndex = 0;
  request.pServiceInstance = state->instance;
  request.pRegisterCompletionCallback = &registration_complete;
  request.pQueryContext = &state->channel;
  request.hCredentials = nullptr;
  request.unicastEnabled = FALSE;
  const DWORD started = dns.register_service(&request, nullptr);
  if (started != kDnsRequestPending) {
    dns.free_instance(state->instance);
    return Err{AdvertiseError::with_status(started)};
  }
  const std::optional<DWORD> status = state->channel.take();
  if (!status) {
    keep_for_late_answer(std::move(state));
    return Err{AdvertiseError::timeout()};
  }
  if (*status != ERROR_SUCCESS) {
    dns.free_instance(state->instance);
    return Err{AdvertiseError::with_status(*status)};
  }
  return std::unique_ptr<Advertisement>(std::make_unique<DnsServiceRegistration>(std::move(state)));
}

}  // namespace tamrin
