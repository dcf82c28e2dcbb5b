/*
 * Holds the user-list logic behind the admin windows without widgets. It turns the store's user
 * slots and damaged rows into list entries and adds a user with an all-day schedule. It loads and
 * saves one user's form together with this machine's prevent-login list, and copies a profile
 * between users. UserMaintenance ties these to a UserListView: it fills the view, opens the add
 * and edit windows through callbacks, and refreshes the list either at once or after a timer
 * delay. Store failures are checked through lastResult before anything more is said.
 */
#include "admin/UserMaintenance.h"

#include <algorithm>

namespace tavrin::admin {

using platform::Icon;

namespace {

using UserSlots = std::array<store::UserRecord, store::kUserSlots>;

// The listed user of that number (one with a name); nothing when no slot holds it.
const store::UserRecord* ListedUser(const UserSlots& list, std::int16_t number) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const store::UserRecord& u) {
    // A slot without a name never matches, even when its number does.
    return !u.Username.empty() && u.UserNumber == number;
  });
  return found == list.end() ? nullptr : &*found;
}

// Its name; empty when there is none.
std::string NameOf(const UserSlots& list, std::int16_t number) {
  const store::UserRecord* user = ListedUser(list, number);
  return user ? user->Username : std::string();
}

}  // namespace

std::vector<UserEntry> UserEntries(const std::array<store::UserRecord, store::kUserSlots>& list,
                                   const std::vector<store::DamagedUserRow>& damaged) {
  std::vector<UserEntry> entries;
  for (const auto& user : list) {
    if (user.Username.empty()) continue;
    // An administrator's entry gets a trailing "*": a username u shows as "u*".
    entries.push_back({user.Username + (user.AccessLevel == "Admin" ? "*" : ""), user.UserNumber});
  }
  for (const auto& row : damaged) {
    std::string text = "Damaged row " + std::to_string(row.row);
    // Example: row 3 without a number shows "Damaged row 3"; with user 12 it shows "Damaged row 3
    // (user 12)". The entry's number is the row's, which can be 0.
    if (row.userNumber != 0) text += " (user " + std::to_string(row.userNumber) + ")";
    entries.push_back({text, row.userNumber});
  }
  return entries;
}

bool SaveNewUser(platform::Prompts& prompts, store::Store& store, const UserForm& form) {
  // The name is checked before AddUser, so a taken name never reaches the table.
  if (store.UsernameExists(form.username)) {
    prompts.MessageBox(kDuplicateName, "Duplicate Username", Icon::Error);
    return false;
  }
  const std::int16_t number =
      store.AddUser(form.username, form.password, form.admin ? "Admin" : "User");
  if (number == 0) {
    // Not added (the table is full, no number is left, or the data folder gave up): never
    // reported as added.
    prompts.MessageBox(kNotAdded, "Add User", Icon::Error);
    return false;
  }
  // A new user may log in at any time of every day.
  store::ScheduleRecord schedule;
  schedule.UserNumber = number;
  // Every start slot opens at midnight and every end slot closes at 11:59 PM, which is the whole
  // day.
  schedule.Start.fill("12:00 AM");
  schedule.End.fill("11:59 PM");
  store.SaveSchedule(number, schedule);
  prompts.MessageBox(kUserAdded, "User Added", Icon::Information);
  return true;
}

EditUser::EditUser(platform::Prompts& prompts, store::Store& store, store::MachineFiles& machine,
                   std::int16_t userNumber)
    : prompts_(prompts), store_(store), machine_(machine), number_(userNumber) {}

std::optional<UserForm> EditUser::Open() {
  store_.LoadUserList();
  const store::UserRecord* user = ListedUser(store_.UserList, number_);
  if (!user) {
    prompts_.MessageBox(kOpenError, "Error!", Icon::Error);
    return std::nullopt;
  }
  UserForm form{user->Username, user->Password, user->AccessLevel == "Admin", false};
  machine_.LoadPreventedUsers();
  const auto& prevented = machine_.PreventedUsers;
  // Prevent login is ticked exactly when this user's number is in the machine's list.
  form.preventLogin = std::find(prevented.begin(), prevented.end(), number_) != prevented.end();
  // Clearing the flag here means Save writes the machine list only if it is set again after this
  // opening.
  preventLoginChanged_ = false;
  return form;
}

bool EditUser::Save(const UserForm& form, const std::function<void(bool)>& busy) {
  if (busy) busy(true);
  // Every return below goes through done, so busy(false) always pairs with the busy(true) above.
  const auto done = [&](bool saved) {
    if (busy) busy(false);
    return saved;
  };
  // This machine's list is written first, whatever the checks below decide.
  if (preventLoginChanged_) {
    if (form.preventLogin) {
      machine_.AddPreventedUser(number_);
    } else {
      machine_.RemovePreventedUser(number_);
    }
    preventLoginChanged_ = false;
  }
  if (form.username.empty() || form.password.empty()) {
    prompts_.MessageBox(kBlankNameOrPassword, "Invalid Username & Password", Icon::Exclamation);
    return done(false);
  }
  // Only this user's row is written, as the file holds it now.
  const store::UserRecord user{number_, form.username, form.password,
                               form.admin ? "Admin" : "User"};
  if (!store_.SaveUser(user)) {
    // A data folder that gave up has been reported by the store; a user that is gone is said.
    if (store_.lastResult() == store::CallResult::Ok) {
      prompts_.MessageBox(kSaveError, "Error!", Icon::Error);
    }
    return done(false);
  }
  return done(true);
}

std::string ConfirmDeleteText(const std::string& username) {
  // A damaged row has no name to give.
  if (username.empty()) return "Are you sure you want to delete this user?";
  return "Are you sure you want to delete user " + username + "?";
}

std::string ProfileCopyText(const std::string& from, const std::string& to, bool copied) {
  return "The time limits and schedule of " + from +
         (copied ? " have been copied to " : " could not be copied to ") + to + ".";
}

bool CopyProfileFrom(platform::Prompts& prompts, store::Store& store, std::int16_t editedUser,
                     const UserEntry& clicked) {
  store.LoadUserList();
  const std::string edited = NameOf(store.UserList, editedUser);
  // An edited user with no listed name ends the copy with false before any question is asked.
  if (edited.empty()) return false;
  const std::string question =
      "Do you want to copy the profile from " + clicked.text + " to " + edited + "?";
  if (!prompts.AskYesNo(question, "Copy Profile?", Icon::None)) return false;
  std::string from = NameOf(store.UserList, clicked.number);
  // A clicked entry without a listed name, such as a damaged row, is named by its list text.
  if (from.empty()) from = clicked.text;
  const bool copied = store.CopyProfile(clicked.number, editedUser);
  prompts.MessageBox(ProfileCopyText(from, edited, copied),
                     copied ? "Profile Copied" : "Profile Not Copied",
                     copied ? Icon::Information : Icon::Error);
  // True once the question was answered yes, whether or not the copy worked; the message already
  // told which.
  return true;
}

UserMaintenance::UserMaintenance(platform::Timers& timers, platform::Prompts& prompts,
                                 store::Store& store, std::int16_t& selectedUserNumber,
                                 std::function<bool()> openAddUser,
                                 std::function<bool()> openEditUser)
    : timers_(timers),
      prompts_(prompts),
      store_(store),
      selected_(selectedUserNumber),
      openAddUser_(std::move(openAddUser)),
      openEditUser_(std::move(openEditUser)) {
  // The timer turns itself off before refreshing, so each RefreshLater gives one refresh
  // kRefreshDelayMs later. It is created disabled.
  refreshTimer_ = timers_.Create(
      kRefreshDelayMs,
      [this] {
        timers_.SetEnabled(refreshTimer_, false);
        Refresh();
      },
      false);
}

UserMaintenance::~UserMaintenance() {
  // The timer's callback uses this object, so the timer is stopped before the object goes.
  timers_.SetEnabled(refreshTimer_, false);
}

void UserMaintenance::Opened(UserListView& view) {
  view_ = &view;
  Fill();
}

void UserMaintenance::Closed() {
  timers_.SetEnabled(refreshTimer_, false);
  // With no view, Fill, Refresh, Edit and Delete all do nothing until the next Opened.
  view_ = nullptr;
}

void UserMaintenance::Fill() {
  if (!view_) return;
  store_.LoadUserList();
  view_->Add(UserEntries(store_.UserList, store_.DamagedUsers));
}

void UserMaintenance::Refresh() {
  if (!view_) return;
  // Fill only adds entries, so the view is cleared first to avoid doubles.
  view_->Clear();
  Fill();
}

void UserMaintenance::RefreshLater() {
  timers_.SetEnabled(refreshTimer_, true);
}

void UserMaintenance::AddNewUser() {
  if (openAddUser_ && openAddUser_()) Refresh();
  // A reported addition refreshes at once, and the delayed refresh follows in every case.
  RefreshLater();
}

void UserMaintenance::Edit() {
  const auto selected = view_ ? view_->Selected() : std::nullopt;
  if (!selected) return;
  // The chosen number goes into the shared selectedUserNumber, which the edit window opened next
  // works on.
  selected_ = *selected;
  if (openEditUser_ && openEditUser_()) Refresh();
}

void UserMaintenance::Delete() {
  const auto selected = view_ ? view_->Selected() : std::nullopt;
  if (!selected) return;
  // The name comes from the user list as last loaded. A damaged row or a user no longer listed
  // gives an empty name and so the general question.
  if (prompts_.AskYesNo(ConfirmDeleteText(NameOf(store_.UserList, *selected)),
                        "Confirm Delete User", Icon::None)) {
    // Only this user's row goes; the rest of the file stays as it is now.
    store_.RemoveUser(*selected);
  }
  // The delayed refresh runs whether or not deletion was confirmed.
  RefreshLater();
}

}  // namespace tavrin::admin
