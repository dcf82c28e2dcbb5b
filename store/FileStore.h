// The store operations on the data files themselves. Every operation reads its whole file
// afresh, changes the table in memory and writes it back, under the retry policy
// (RetryPolicy.h).
//
// Safe across workstations sharing a folder:
//  - every rewrite replaces the file atomically through its side file (ac.dat2, ...);
//  - every read-change-write cycle holds the data file's lock (DataFiles.h), so no change made
//    by another process or workstation in between is lost; readers need no lock;
//  - rows that do not decrypt or convert are written back as they were, never dropped or
//    overwritten, so a workstation with a wrong key cannot wipe the shared files;
//  - rows beyond the positions an operation holds (1000 or 1500) are kept; a full table refuses
//    a new row and the call reports TableFull.
//  - a damaged row (one that does not parse, or whose fields do not decrypt or convert) keeps
//    its place and its bytes, and is reported on the program's standard error: the first
//    kListedDamage rows of a file one by one, once each, the rest as a count whenever it
//    changes. No store call ever throws.
//  - a row of this machine's own key (some field decrypts) that cannot be read fails closed for
//    every user it may belong to (CallResult::Damaged); a row of which nothing decrypts may be
//    another workstation's, and only its report is said.
#pragma once

#include <map>
#include <set>
#include <string>

#include "cipher/Rijndael.h"
#include "store/DataFiles.h"
#include "store/MachineSettings.h"
#include "store/Store.h"

namespace tavrin::store {

class FileStore final : public Store {
 public:
  FileStore(DataPaths paths, std::string tableKey, cipher::clsRijndael& cipher, DataFiles& files,
            RetryHooks hooks);

  // The machine whose logins Login checks besides users.dat (its master password in admin.dll,
  // prevented users in pl.dll and maintenance login), and whose usage log and first run the
  // store keeps. Without one, Login checks users.dat only and nothing is logged.
  void UseMachine(const std::string& programFolder, const MachineSettings& settings);

  LoginOutcome Login(const std::string& username, const std::string& password) override;
  void EndLogin() override {}
  bool VerifyUserLogin(const std::string& username, const std::string& password) override;
  bool VerifyAdminLogin(const std::string& username, const std::string& password) override;
  std::int16_t AddUser(const std::string& username, const std::string& password,
                       const std::string& accessLevel) override;
  void LoadUserList() override;
  void SaveUserList() override;
  bool SaveUser(const UserRecord& user) override;
  bool RemoveUser(std::int16_t userNumber) override;
  bool CopyProfile(std::int16_t fromUser, std::int16_t toUser) override;
  PasswordChange ChangePassword(std::int16_t userNumber, const std::string& current,
                                const std::string& next) override;
  bool UsernameExists(const std::string& username) override;

  TimeLimitRecord LoadTimeLimits(std::int16_t userNumber) override;
  void SaveTimeLimits(std::int16_t userNumber, const TimeLimitRecord& record) override;
  ScheduleRecord LoadSchedule(std::int16_t userNumber) override;
  void SaveSchedule(std::int16_t userNumber, const ScheduleRecord& record) override;
  void PurgeSchedules() override;

  void AddAccruedTime(std::int16_t userNumber) override;
  double GetAccruedTime(std::int16_t userNumber) override;
  void PurgeAccruedTime() override;
  double GetExtraTime(std::int16_t userNumber, const ExtraTimeRecord& request) override;
  void PurgeExtraTime() override;
  void SaveDateAdjustment(std::int16_t userNumber, const DateAdjustmentRecord& adjustment) override;
  DateAdjustmentRecord LoadDateAdjustment(std::int16_t userNumber, const Date& date) override;
  void PurgeDateAdjustments() override;
  std::vector<UsageDayRecord> LoadUsageHistory(std::int16_t userNumber, const Date& from,
                                               const Date& to) override;
  // How many days the usage history keeps (the machine's HistoryDays; UseMachine sets it too).
  int historyDays() const { return historyDays_; }
  void KeepHistoryDays(int days) { historyDays_ = days; }

  std::vector<std::error_code> ProbeDataFiles() override;
  void UsePaths(const DataPaths& paths) override { paths_ = paths; }
  std::error_code SetDatabaseFolder(const std::string& folder, DatabaseFolders& now) override;
  DatabaseFolders LoadDatabaseFolders() override;
  void WriteUsageLog(const std::string& event, const UserRecord& user) override;
  FirstAdministrator CreateFirstAdministrator(const std::string& username,
                                              const std::string& password) override;

  const DataPaths& paths() const { return paths_; }
  // The day the store dates charges and reads by: its clock's.
  Date Today() const;

  // An operation ended by an exception (RunOperation): reported, and the call counts as given up.
  void OperationFailed(Operation operation, const std::string& what);

 private:
  friend class StoreCall;
  void Report(const std::string& line) const;

  struct MachineLogins {
    std::string programFolder;
    std::string settingsKey;
    std::string maintenanceUsername, maintenancePassword;
  };

  DataPaths paths_;
  std::string tableKey_;
  cipher::clsRijndael& cipher_;
  DataFiles& files_;
  RetryHooks hooks_;
  MachineLogins machine_;
  bool userListDamaged_ = false;  // LoadUserList met a row it could not read
  int historyDays_ = MachineSettings{}.HistoryDays;

 public:
  // How many damaged rows of one file are reported one by one.
  static constexpr std::size_t kListedDamage = 20;

 private:
  // What has been said about the damaged rows of each file, so that a file of a million damaged
  // rows costs a few lines and little memory.
  struct DamageSaid {
    std::set<std::string> listed;  // the bytes of the rows said one by one
    std::size_t unlisted = 0;      // the count of further damaged rows last said
  };
  std::map<std::string, DamageSaid> damageSaid_;
};

}  // namespace tavrin::store
