// frmMaintainUsers, frmAddUser, frmEditUser and frmSelectUser: the Qt windows of user maintenance.
// Each is modal, created afresh when opened and gone when closed; the logic is
// admin/UserMaintenance.
#pragma once

#include "admin/AdminWindow.h"

namespace tavrin::admin {

void RunUserMaintenanceWindow(AdminContext& context);
// True when the user was saved.
bool RunAddUserWindow(AdminContext& context);
bool RunEditUserWindow(AdminContext& context);
// Select User, for copying a profile to the user being edited.
void RunSelectUserWindow(AdminContext& context);

}  // namespace tavrin::admin
