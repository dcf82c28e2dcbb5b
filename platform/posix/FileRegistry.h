// The registry stand-in: one small text file per root, "[key path]" sections with
// "name=type:data" lines (type dword or sz), rewritten atomically on every change.
//   CurrentUser   $XDG_CONFIG_HOME/tavrin/registry (else ~/.config/tavrin/registry)
//   LocalMachine  /var/lib/tavrin/registry
#pragma once

#include <map>
#include <string>

#include "platform/SystemActions.h"

namespace tavrin::platform {

class FileRegistry final : public RegistryHelper {
 public:
  FileRegistry(std::string currentUserFile, std::string localMachineFile);
  // The files of the running user and machine.
  static FileRegistry ForThisUser();

  bool WriteBool(RegistryRoot root, const std::string& key, const std::string& name,
                 bool value) override;
  bool WriteString(RegistryRoot root, const std::string& key, const std::string& name,
                   const std::string& value);
  std::optional<std::string> Read(RegistryRoot root, const std::string& key,
                                  const std::string& name) override;

 private:
  using Sections = std::map<std::string, std::map<std::string, std::string>>;
  const std::string& FileOf(RegistryRoot root) const;
  bool Write(RegistryRoot root, const std::string& key, const std::string& name,
             const std::string& typedValue);

  std::string currentUser_;
  std::string localMachine_;
};

}  // namespace tavrin::platform
