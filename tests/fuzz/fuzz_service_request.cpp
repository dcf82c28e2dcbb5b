// Feeds arbitrary requests to the store service as callers of every kind would send them: the
// bytes are split at NUL into the operation and its arguments, the first byte picks the caller
// (nobody, a user's login, an administrator's, root). The service must answer without crashing;
// a refused or malformed request must leave the data files as they were; only an
// administrator or root ever gets a password back. The same texts are read as a reply, as the
// client reads what comes back over the bus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/SimLoop.h"
#include "service/StoreService.h"

namespace {

using namespace tavrin;

constexpr const char* kSecret = "s3cr3t-pw";

struct World {
  std::string folder;
  platform::SimLoop loop;
  std::unique_ptr<service::StoreService> service;
  std::string userTicket, adminTicket;

  ~World() { std::filesystem::remove_all(folder); }
  World() {
    char pattern[] = "/tmp/fuzz_service_XXXXXX";
    folder = std::string(::mkdtemp(pattern)) + "/";
    service =
        std::make_unique<service::StoreService>(folder, loop, loop, [](const std::string&) {});
    const service::Caller root{0, ""};
    service->Handle(root, "", "AddUser", {"kim", kSecret, "User"});
    service->Handle(root, "", "AddUser", {"ada", kSecret, "Admin"});
    userTicket = TicketOf("kim");
    adminTicket = TicketOf("ada");
  }
  std::string TicketOf(const std::string& name) {
    // The fuzzer's own failed tries of the name may have slowed it: wait them out (virtually).
    loop.RunFor(service::StoreService::kLoginWaitMs);
    auto answer = service->Handle(desk, "", "Login", {name, kSecret});
    service::Fields f(answer.reply);
    service::DecodeReply(f);
    f.Whole(0, 4);
    service::ReadUser(f);
    return f.Text();
  }
  std::string DataFiles() const {
    std::string all;
    for (const char* name :
         {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
      std::ifstream in(folder + name, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      all += bytes.str() + '\0';
    }
    return all;
  }
  const service::Caller desk{1000, "/org/freedesktop/login1/session/c1"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh world now and then: users added by the fuzzer's root calls would otherwise grow the
  // files until every call is slow.
  static std::unique_ptr<World> fresh;
  static int runs = 0;
  if (!fresh || ++runs % 500 == 0) {
    fresh.reset();
    fresh = std::make_unique<World>();
  }
  World& world = *fresh;
  if (size == 0) return 0;
  const int who = data[0] % 4;
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t k = 1; k < size; ++k) {
    if (data[k] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[k]));
    }
  }
  texts.push_back(current);

  // As a reply, the client's side.
  service::Fields reply(texts);
  if (service::DecodeReply(reply)) {
    std::array<store::UserRecord, store::kUserSlots> list;
    service::ReadUserList(reply, list);
  }
  service::Fields days(texts);
  if (service::DecodeReply(days)) {
    for (const auto& day : service::ReadUsageDays(days)) {
      if (!day.Date.ok()) std::abort();  // a day that is no date is no reply
    }
  }

  const std::string operation = texts.front();
  std::vector<std::string> arguments(texts.begin() + 1, texts.end());
  const service::Caller caller = who == 3 ? service::Caller{0, ""} : world.desk;
  const std::string ticket =
      who == 1 ? world.userTicket : (who == 2 ? world.adminTicket : std::string());
  const std::string before = world.DataFiles();
  const auto answer = world.service->Handle(caller, ticket, operation, arguments);
  if (answer.status != service::Answer::Status::Done) {
    if (world.DataFiles() != before) std::abort();  // refused, yet something changed
    return 0;
  }
  service::Fields values(answer.reply);
  if (!service::DecodeReply(values)) std::abort();  // the service's own reply must read
  if (who < 2 && operation != "Login") {
    for (const auto& text : answer.reply) {
      if (text == kSecret) std::abort();  // a password reached somebody not entitled to it
    }
  }
  // Logins by the fuzzer may end the fixed ones; issue them again.
  if (operation == "EndLogin" || operation == "Login") {
    world.userTicket = world.TicketOf("kim");
    world.adminTicket = world.TicketOf("ada");
  }
  return 0;
}
