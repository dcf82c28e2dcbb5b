// A simulated guarded session's Tavrin, for the guard benchmark: started by the guard in place
// of the launcher, it connects to the bus named in the file "bus-address" beside it and says
// it is alive as Tavrin does, until it is ended.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/FileIo.h"
#include "service/BusClient.h"
#include "service/Guard.h"
#include "service/Protocol.h"

int main() {
  using namespace tavrin;
  std::ifstream file(platform::ExecutableFolder() + "bus-address");
  std::string address;
  if (!std::getline(file, address)) return 2;
  service::BusTransport transport(address);
  std::vector<std::string> reply;
  for (;;) {
    (void)transport.Send({}, service::kAliveCall, {}, reply);
    ::usleep(static_cast<useconds_t>(service::Guard::kAliveEveryMs * 1000));
  }
}
