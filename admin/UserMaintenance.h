// User maintenance: the list of users, adding, editing and deleting them. The windows are views
// (Qt windows in the program, recording fakes in the tests); every decision and every write is
// made here, through the store's single-user calls, so that a change another workstation made
// to the user table meanwhile is never overwritten.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompts.h"
#include "platform/Timers.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

namespace tavrin::admin {

// An entry of a user list: the name, directly followed by "*" for an administrator, and the
// User Number.
struct UserEntry {
  std::string text;
  std::int16_t number = 0;
  bool operator==(const UserEntry&) const = default;
};

// The entries of the loaded user list in slot order, unused slots skipped (the list control
// keeps them sorted by their text), then one entry per row of users.dat that could not be read
// ("Damaged row 3 (user 2)"), so that an administrator sees it and can delete it.
std::vector<UserEntry> UserEntries(const std::array<store::UserRecord, store::kUserSlots>& list,
                                   const std::vector<store::DamagedUserRow>& damaged = {});

// What the Add User and Edit User windows hold.
struct UserForm {
  std::string username, password;
  bool admin = false;
  bool preventLogin = false;  // Edit User only
  bool operator==(const UserForm&) const = default;
};

inline constexpr const char* kDuplicateName =
    "This Username is already in use, please select another.";
inline constexpr const char* kUserAdded = "User has been added.";
inline constexpr const char* kOpenError = "There has been an error...";
inline constexpr const char* kSaveError = "There has been an error!";
inline constexpr const char* kBlankNameOrPassword = "The Username & Password cannot be left blank";
// "Are you sure you want to delete user kim?": the question names whom it deletes ("this user"
// for a row without a readable name).
std::string ConfirmDeleteText(const std::string& username);
// Said when a profile was copied, or could not be.
std::string ProfileCopyText(const std::string& from, const std::string& to, bool copied);
inline constexpr const char* kNotAdded = "The user could not be added.";

// The User Maintenance window as the logic sees it.
class UserListView {
 public:
  virtual ~UserListView() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::vector<UserEntry>& entries) = 0;
  // The first selected entry's User Number; nothing when no entry is selected.
  virtual std::optional<std::int16_t> Selected() const = 0;
};

// Add User's Save & Exit: true when the user was added (the window closes).
bool SaveNewUser(platform::Prompts& prompts, store::Store& store, const UserForm& form);

// One Edit User window, for the user of SelectedUserNumber.
class EditUser {
 public:
  EditUser(platform::Prompts& prompts, store::Store& store, store::MachineFiles& machine,
           std::int16_t userNumber);
  // Opening: the user's fields, or nothing (after the error message) when the user is gone;
  // the window then closes at once.
  std::optional<UserForm> Open();
  // The prevent-login box was clicked.
  void PreventLoginClicked() { preventLoginChanged_ = true; }
  // Save & Exit: pl.dll first when the box was clicked, then the checks and the user's row.
  // True when saved (the window closes); the busy pointer shows meanwhile.
  bool Save(const UserForm& form, const std::function<void(bool)>& busy = {});

 private:
  platform::Prompts& prompts_;
  store::Store& store_;
  store::MachineFiles& machine_;
  std::int16_t number_;
  bool preventLoginChanged_ = false;
};

// Select User's click on an entry, for Edit User's "Copy Profile From Another User": asks
// whether to copy the clicked user's profile to the edited user and after a yes copies it (the
// weekly time limits and the weekly schedule). True when the window closes; nothing happens when
// the edited user is gone.
bool CopyProfileFrom(platform::Prompts& prompts, store::Store& store, std::int16_t editedUser,
                     const UserEntry& clicked);

// The User Maintenance window's actions.
class UserMaintenance {
 public:
  // `openAddUser` and `openEditUser` show those windows modal and return when they closed:
  // true when they saved.
  UserMaintenance(platform::Timers& timers, platform::Prompts& prompts, store::Store& store,
                  std::int16_t& selectedUserNumber, std::function<bool()> openAddUser,
                  std::function<bool()> openEditUser);
  ~UserMaintenance();
  UserMaintenance(const UserMaintenance&) = delete;
  UserMaintenance& operator=(const UserMaintenance&) = delete;

  // The window opened: its list is filled once.
  void Opened(UserListView& view);
  // The window closed: the refresh timer stops.
  void Closed();
  void Refresh();
  void AddNewUser();
  void Edit();
  void Delete();

  static constexpr int kRefreshDelayMs = 700;
  platform::Timers::Id refreshTimer() const { return refreshTimer_; }

 private:
  void Fill();
  void RefreshLater();

  platform::Timers& timers_;
  platform::Prompts& prompts_;
  store::Store& store_;
  std::int16_t& selected_;
  std::function<bool()> openAddUser_, openEditUser_;
  UserListView* view_ = nullptr;
  platform::Timers::Id refreshTimer_ = 0;
};

}  // namespace tavrin::admin
