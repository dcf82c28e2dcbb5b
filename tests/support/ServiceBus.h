// A private system bus for the store service's tests: a real dbus-daemon with the shipped
// policy file, and tavrind on it serving a state folder. Root may own the service's name, as on
// a real machine; everybody may call it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

namespace tavrin::testing {

class ServiceBus {
 public:
  ServiceBus() {
    const std::string socket = dir_.File("bus");
    dir_.Write("bus.conf",
               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
                   socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.login1"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.login1"/>
  </policy>
  <include>)" TAVRIN_DBUS_POLICY R"(</include>
</busconfig>
)");
    const std::string command =
        "dbus-daemon --config-file=" + dir_.File("bus.conf") + " --fork --print-pid=1";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      if (std::fscanf(out, "%d", &busPid_) != 1) busPid_ = 0;
      ::pclose(out);
    }
    address_ = "unix:path=" + socket;
    ::chmod(dir_.Folder().c_str(), 0755);  // other accounts reach the socket
  }
  ~ServiceBus() {
    StopService();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
  }
  ServiceBus(const ServiceBus&) = delete;
  ServiceBus& operator=(const ServiceBus&) = delete;

  const std::string& address() const { return address_; }
  bool running() const { return busPid_ > 0; }

  // Starts tavrind on `state` and waits until it owns its name. False when it did not.
  bool StartService(const std::string& state) {
    StopService();
    const std::string log = dir_.File("tavrind.log");
    std::ofstream(log, std::ios::trunc).close();
    service_ = ::fork();
    if (service_ == 0) {
      std::freopen(log.c_str(), "a", stderr);
      ::execl(TAVRIND_PATH, TAVRIND_PATH, "--state", state.c_str(), "--bus", address_.c_str(),
              nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      if (Log().find("tavrind: ready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void StopService() {
    if (service_ <= 0) return;
    ::kill(service_, SIGTERM);
    ::waitpid(service_, nullptr, 0);
    service_ = 0;
  }
  // The service still runs (it did not crash).
  bool ServiceAlive() const { return service_ > 0 && ::waitpid(service_, nullptr, WNOHANG) == 0; }
  // Resident memory of the service, in kB.
  long ServiceRssKb() const {
    std::ifstream status("/proc/" + std::to_string(service_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  std::string Log() const { return dir_.Read("tavrind.log"); }

 private:
  TempFolder dir_;
  std::string address_;
  int busPid_ = 0;
  pid_t service_ = 0;
};

}  // namespace tavrin::testing
