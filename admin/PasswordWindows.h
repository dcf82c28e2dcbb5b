// frmChangePassword and frmAdminPassword: the two password windows, modal; the logic is
// admin/Passwords.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "platform/Prompts.h"
#include "store/MasterPassword.h"
#include "store/Store.h"

namespace tavrin::admin {

// Change User Password, for the logged-in user.
void RunChangePasswordWindow(platform::Prompts& prompts, store::Store& store,
                             std::int16_t userNumber,
                             const std::function<void(QDialog&)>& built = {});
// Admin Password: this machine's master admin password.
void RunAdminPasswordWindow(platform::Prompts& prompts,
                            const store::MasterPasswordAccess& masterPassword,
                            const std::function<void(QDialog&)>& built = {});

}  // namespace tavrin::admin
