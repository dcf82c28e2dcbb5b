// frmMaintainUsers, frmAddUser, frmEditUser and frmSelectUser: the Qt windows of user maintenance.
// Each is modal, created afresh when opened and gone when closed; the logic is
// admin/UserMaintenance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "platform/Timers.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

class QDialog;

namespace tavrin::admin {

// The editors that Edit User opens, which are not part of the program yet.
using NotYet = std::function<void(const std::string& what)>;

struct AdminContext {
  platform::Timers& timers;
  platform::Prompts& prompts;
  store::Store& store;
  store::MachineFiles& machine;
  std::int16_t& selectedUserNumber;
  NotYet notYet;
  // Called with each window just built, before it is shown (the tests look at it there).
  std::function<void(QDialog&)> built;
};

// A fixed, centred dialog without minimise and maximise boxes and without a task-bar entry, of
// the given caption and size, in Times New Roman 12 pt bold.
void ShapeWindow(QDialog& dialog, const char* name, const char* caption, int widthTwips,
                 int heightTwips);

void RunUserMaintenanceWindow(AdminContext& context);
// True when the user was saved.
bool RunAddUserWindow(AdminContext& context);
bool RunEditUserWindow(AdminContext& context);
// Select User, for copying a profile to the user being edited.
void RunSelectUserWindow(AdminContext& context);

}  // namespace tavrin::admin
