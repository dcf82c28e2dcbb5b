/*
 * Answers account mode's questions from the service's own file store. Stand says whether a name
 * may log in, and how: as an administrator, as a user, as a prevented user, or not at all. Day and
 * Times read the rules through the same store, Charge adds to a user's accrued time, and Log
 * writes a usage row. Stand and Charge first probe the data files through Readable. A failed probe
 * or a failed store call reads as Unreachable or false, never as an unknown user.
 */
#include "service/StoreAccounts.h"

#include <algorithm>

#include "store/MachineFiles.h"

namespace tavrin::service {

// True only when no probe returns an error; an empty list of errors also counts as readable.
bool StoreAccounts::Readable() {
  const auto errors = store_.ProbeDataFiles();
  return std::none_of(errors.begin(), errors.end(), [](const auto& ec) { return bool(ec); });
}

AccountData::Standing StoreAccounts::Stand(const std::string& name) {
  Standing standing;
  if (!Readable()) {
    standing.kind = Standing::Kind::Unreachable;
    return standing;
  }
  store_.LoadUserList();
  if (store_.lastResult() != store::CallResult::Ok) {
    standing.kind = Standing::Kind::Unreachable;
    return standing;
  }
  const auto found = std::find_if(store_.UserList.begin(), store_.UserList.end(),
                                  [&name](const auto& user) { return user.Username == name; });
  // An empty name is never known, even when an empty slot's Username matches it.
  const bool known = !name.empty() && found != store_.UserList.end();
  if (known) standing.user = {found->UserNumber, found->Username, "", found->AccessLevel};
  store_.UserList.fill(store::UserRecord{});  // no password stays in memory longer than needed
  if (!known) return standing;
  store::MachineFiles machine(machineFolder_);
  if (machine.LoadPreventedUsers()) {
    // A list that cannot be read may hold this user: nobody is let in on a guess.
    standing.kind = Standing::Kind::Unreachable;
    return standing;
  }
  const auto& prevented = machine.PreventedUsers;
  // Prevented users are matched by User Number, not by name.
  if (std::find(prevented.begin(), prevented.end(), standing.user.UserNumber) != prevented.end()) {
    standing.kind = Standing::Kind::Prevented;
  } else {
    standing.kind =
        standing.user.AccessLevel == "Admin" ? Standing::Kind::Admin : Standing::Kind::User;
  }
  return standing;
}

// Asked right after Stand, whose look at the files stands for these reads too.
rules::Day StoreAccounts::Day(std::int16_t number, const platform::LocalDateTime& now) {
  return rules::ReadDay(store_, number, now);
}

rules::TodaysTimes StoreAccounts::Times(std::int16_t number, const platform::LocalDateTime& now) {
  return rules::ReadTimes(store_, number, now);
}

bool StoreAccounts::Charge(std::int16_t number) {
  if (!Readable()) return false;
  store_.AddAccruedTime(number);
  return store_.lastResult() == store::CallResult::Ok;
}

void StoreAccounts::Log(const std::string& event, const store::UserRecord& user) {
  store_.WriteUsageLog(event, user);
}

}  // namespace tavrin::service
