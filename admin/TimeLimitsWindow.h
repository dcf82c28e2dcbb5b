// frmTimeLimits: the weekly time-limit editor's window, modal, for SelectedUserNumber.
#pragma once

#include "admin/UserWindows.h"

namespace tavrin::admin {

void RunTimeLimitsWindow(AdminContext& context);

}  // namespace tavrin::admin
