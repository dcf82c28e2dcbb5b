// frmUsage: a person's minutes per day as bars, each with its allowance marked, modal. An
// administrator picks anybody; anybody else sees his or her own days.
#pragma once

#include "admin/AdminWindow.h"

namespace tavrin::admin {

void RunUsageWindow(AdminContext& context, const store::UserRecord& viewer, bool administrator);

}  // namespace tavrin::admin
