// frmTimeLimits: the weekly time-limit editor's window, modal, for SelectedUserNumber.
#pragma once

#include "admin/AdminWindow.h"

namespace tavrin::admin {

void RunTimeLimitsWindow(AdminContext& context);

}  // namespace tavrin::admin
