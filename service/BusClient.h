// The store service's requests over D-Bus, from a client. The connection is made on first use
// and made again after it broke (the bus restarted); a call that finds no service, no bus or no
// answer in time is Unreachable.
#pragma once

#include <string>
#include <vector>

#include "service/ServiceStore.h"

struct sd_bus;

namespace tavrin::service {

class BusTransport final : public Transport {
 public:
  // How long a call may take: the service retries a file for up to about eight seconds.
  static constexpr std::uint64_t kCallTimeoutUs = 30'000'000;

  // `address`: a D-Bus address ("unix:path=..."), used as it stands; the environment is not
  // consulted.
  explicit BusTransport(std::string address) : address_(std::move(address)) {}
  ~BusTransport() override;
  BusTransport(const BusTransport&) = delete;
  BusTransport& operator=(const BusTransport&) = delete;

  Status Send(const std::string& ticket, const std::string& operation,
              const std::vector<std::string>& arguments, std::vector<std::string>& reply) override;

 private:
  bool Connect();
  void Disconnect();

  std::string address_;
  sd_bus* bus_ = nullptr;
};

}  // namespace tavrin::service
