// frmSchedule: the weekly schedule editor's window, modal, for SelectedUserNumber.
#pragma once

#include "admin/AdminWindow.h"

namespace tavrin::admin {

void RunScheduleWindow(AdminContext& context);

}  // namespace tavrin::admin
