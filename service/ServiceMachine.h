// This machine's own files through the store service, for the installed mode: the same calls as
// on the files (MachineFiles, the master password), each one request that the service
// authorises; and the settings a session may know of tavrin.conf.
#pragma once

#include <optional>

#include "service/ServiceStore.h"
#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/MasterPassword.h"

namespace tavrin::service {

class ServiceMachineFiles final : public store::MachineFiles {
 public:
  explicit ServiceMachineFiles(ServiceStore& store) : MachineFiles(""), store_(store) {}

  std::error_code LoadRunAtStartup() override;
  std::error_code SaveRunAtStartup() const override;
  std::error_code LoadSystemOptions() override;
  std::error_code SaveSystemOptions() const override;
  std::error_code LoadPreventedUsers() override;
  std::error_code AddPreventedUser(std::int16_t number) override;
  std::error_code RemovePreventedUser(std::int16_t number) override;
  std::error_code SavePreventedUsers() const override;

 private:
  // Sends a call whose only value is the file's error.
  std::error_code Plain(Call call, Fields arguments) const;
  ServiceStore& store_;
};

class ServiceMasterPassword final : public store::MasterPasswordAccess {
 public:
  explicit ServiceMasterPassword(ServiceStore& store) : store_(store) {}
  State Read() const override;
  bool Matches(std::string_view entry) const override;
  std::error_code Change(std::string_view current, std::string_view next) const override;

 private:
  ServiceStore& store_;
};

// The settings of tavrin.conf a session needs (the window closers, the autostart folder, the
// update site), without the keys and the maintenance login; nothing when the service cannot be
// asked.
std::optional<store::MachineSettings> SessionSettings(ServiceStore& store);

}  // namespace tavrin::service
