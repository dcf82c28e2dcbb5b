/*
 * Checks and carries out the two password changes behind the password windows, reporting each
 * outcome through prompts.MessageBox. ChangeOwnPassword validates the form boxes, then lets the
 * store compare and replace the user's password, wrapping only that call in the optional busy
 * callback. MasterPasswordStages is a small state machine the window drives: Open must run first
 * to read the file's state and choose the opening prompt, then each Enter moves from verifying the
 * current password to taking the new one twice and finally asking the file to change it.
 */
#include "admin/Passwords.h"

namespace tavrin::admin {

using platform::Icon;

bool ChangeOwnPassword(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber,
                       const PasswordForm& form, const std::function<void(bool)>& busy) {
  if (form.current.empty()) {
    prompts.MessageBox("You must enter your current password!", "Enter Current Password",
                       Icon::Exclamation);
    return false;
  }
  if (form.next.empty()) {
    prompts.MessageBox("You must enter a new password!", "Tavrin", Icon::None);
    return false;
  }
  if (form.confirm.empty()) {
    prompts.MessageBox("You must confirm the new password!", "Confirm New Password",
                       Icon::Exclamation);
    return false;
  }
  if (form.next != form.confirm) {
    prompts.MessageBox("Your new passwords do not match!", "Passwords Do Not Match!",
                       Icon::Exclamation);
    return false;
  }
  // The busy callback brackets only the store call, so the checks above never show the busy
  // pointer.
  if (busy) busy(true);
  const store::PasswordChange outcome = store.ChangePassword(userNumber, form.current, form.next);
  if (busy) busy(false);
  // Only Changed returns true; WrongPassword, NoUser and Failed keep the window open by returning
  // false, and Failed shows no message here.
  switch (outcome) {
    case store::PasswordChange::Changed:
      prompts.MessageBox("Password has been changed!", "Password Changed", Icon::Information);
      return true;
    case store::PasswordChange::WrongPassword:
      prompts.MessageBox("The password entered does not match your current password!",
                         "Invalid Password!", Icon::Exclamation);
      return false;
    case store::PasswordChange::NoUser:
      prompts.MessageBox("There has been an error!", "Error!", Icon::Error);
      return false;
    case store::PasswordChange::Failed: break;  // the store has said why
  }
  return false;
}

std::string MasterPasswordStages::Open() {
  prompts_.MessageBox(
      "Setting the Master Admin Password allows you to use the Username of \"Admin\" and your "
      "Master Admin Password to login.\r\n\r\nWrite this password down and keep it safe.  If "
      "anything happens to the Tavrin database, this password will allow you to gain access to "
      "your system and disable Tavrin.",
      "Master Admin Password", Icon::Information);
  const auto state = file_.Read();
  // A file without a password asks for the current one, but takes the first entry as the new.
  currentStage_ = state == store::MasterPasswordFile::State::Set ||
                  state == store::MasterPasswordFile::State::Unknown;
  prompt_ =
      state == store::MasterPasswordFile::State::Missing ? kEnterNewMaster : kEnterCurrentMaster;
  return prompt_;
}

std::optional<std::string> MasterPasswordStages::Enter(const std::string& entry) {
  // An empty entry repeats the current prompt unchanged, which lets confirm_ serve as the marker
  // below: it is empty only before the first new entry has been taken.
  if (entry.empty()) return prompt_;
  if (currentStage_) {
    // A wrong current password closes the window, since nullopt is returned and the stage is not
    // offered again.
    if (!file_.Matches(entry)) {
      prompts_.MessageBox("Invalid Master Admin Password", "Password Incorrect", Icon::Exclamation);
      return std::nullopt;
    }
    currentStage_ = false;
    verifiedCurrent_ = entry;
    confirm_.clear();
    return prompt_ = kEnterNewMaster;
  }
  if (confirm_.empty()) {
    confirm_ = entry;
    return prompt_ = kConfirmNewMaster;
  }
  // A mismatch restarts at the first new-password entry, not at the current password;
  // verifiedCurrent_ is kept for the final change.
  if (entry != confirm_) {
    prompts_.MessageBox("The Passwords Entered Do Not Match!", "Invalid Passwords", Icon::Error);
    confirm_.clear();
    return prompt_ = kEnterNewMaster;
  }
  if (const auto failed = file_.Change(verifiedCurrent_, entry)) {
    // Never report a password that was not stored as changed.
    prompts_.MessageBox("The Master Admin Password could not be saved (" + failed.message() + ").",
                        "Password Not Changed", Icon::Error);
    return std::nullopt;
  }
  prompts_.MessageBox("Master Admin Password Changed", "Password Changed", Icon::Information);
  return std::nullopt;
}

}  // namespace tavrin::admin
