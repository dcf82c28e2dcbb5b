// frmCalendar and frmAdjustDate: Edit User's "Adjust Time Limits & Schedule For A Certain Date".
#pragma once

#include "admin/AdminWindow.h"

namespace tavrin::admin {

// The calendar, modal, showing and marking today; a date chosen in it becomes AdjustmentDate and
// ends it, and nothing else does.
void RunCalendarWindow(AdminContext& context);
// The adjustment of AdjustmentDate for SelectedUserNumber, modal.
void RunDateAdjustmentWindow(AdminContext& context);
// The command: the calendar, then the adjustment window.
void RunAdjustDate(AdminContext& context);

}  // namespace tavrin::admin
