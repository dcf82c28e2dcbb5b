// The two password windows' logic: a user changing his or her own password, and an
// administrator setting this machine's master admin password in three stages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Prompts.h"
#include "store/MasterPassword.h"
#include "store/Store.h"

namespace tavrin::admin {

struct PasswordForm {
  std::string current, next, confirm;
};

// Change Password: the boxes are checked in order and the first that fails says why; then the
// store checks the current password against the user's row and changes only that row. True when
// changed (the window closes); the busy pointer shows while the store works.
bool ChangeOwnPassword(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber,
                       const PasswordForm& form, const std::function<void(bool)>& busy = {});

inline constexpr const char* kEnterCurrentMaster = "Enter Current Master Admin Password";
inline constexpr const char* kEnterNewMaster = "Enter New Master Admin Password";
inline constexpr const char* kConfirmNewMaster = "Confirm New Master Admin Password";

// The master admin password window: the current password when one is set, then the new one and
// its confirmation. The window never learns the stored password; it asks the file whether an
// entry matches it.
class MasterPasswordStages {
 public:
  MasterPasswordStages(platform::Prompts& prompts, const store::MasterPasswordAccess& file)
      : prompts_(prompts), file_(file) {}
  // The information message, then the first prompt.
  std::string Open();
  // One entry: the next prompt, or nothing when the window closes. An empty entry does nothing.
  std::optional<std::string> Enter(const std::string& entry);

 private:
  platform::Prompts& prompts_;
  const store::MasterPasswordAccess& file_;
  std::string prompt_;
  bool currentStage_ = false;
  std::string verifiedCurrent_;  // the current password the administrator has shown to know
  std::string confirm_;          // the new password after its first entry
};

}  // namespace tavrin::admin
