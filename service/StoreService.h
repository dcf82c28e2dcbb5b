// The store service's answers, without the bus: who the caller is (its account and session, as
// the bus tells them, and the ticket of its login), what it may do, and the store call made for
// it on the service's own files.
//
// Who may do what:
//   anyone            log in, approve an early login (an administrator's login), the periodic
//                     cleanup, probe the data files, read the system options and the settings a
//                     session needs (never a key), log the events that need no user ("Program
//                     Start", "Abnormal Exit Attempt", "Logoff Windows User")
//   the console       the Tavrin the guard started in a session on the machine's own seat: also
//                     set up the first administrator while the machine has none
//   a user's login    its own charges and reads (limits, schedule, minutes used, today's extra
//                     minutes and adjustment), its own password, the user list without passwords,
//                     the usage log under its own name, logging out
//   an administrator  every store call
//   root              every store call, without a login
// A date sent with a user's login is never trusted: the service's own clock dates every charge
// and every read for the day. Login tries are slowed down after a few failures in a row, and the
// usage log takes a login's session events once, and every account's rows at a bounded rate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cipher/Rijndael.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "service/Protocol.h"
#include "service/Tickets.h"
#include "store/DataFiles.h"
#include "store/FileStore.h"
#include "store/Locations.h"
#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/MasterPassword.h"

namespace tavrin::service {

struct Answer {
  enum class Status { Done, Refused, BadRequest };
  Status status = Status::Done;
  std::vector<std::string> reply;
};

class StoreService {
 public:
  // Login tries (Login, VerifyAdminLogin) are counted per account and name tried. The first
  // failures in a row are free; after them each failure makes that account's next try of that
  // name wait, and a try that comes sooner is answered at once as an invalid login, its password
  // unchecked, and counts as one more failure. A success ends that account's run of that name
  // only; root is never slowed. So one name is tried at most about 30 times a minute by one
  // account, however many calls it makes at once.
  static constexpr int kFreeLoginFailures = 3;
  static constexpr std::int64_t kLoginWaitMs = 2000;
  // A run left without a failure this long is forgotten, its free tries with it.
  static constexpr std::int64_t kLoginRunKeptMs = 60'000;
  // Names one account has runs of at once; a try of yet another name is answered as invalid,
  // unchecked, until one is forgotten (forgetting a run to make room would give its tries back).
  static constexpr std::size_t kLoginRunsPerAccount = 64;
  // Rows of the usage log one account (but root) writes: this many at once, then one each
  // interval; a row beyond is not written, and the call is answered as if it were.
  static constexpr std::int64_t kUsageLogBurst = 10;
  static constexpr std::int64_t kUsageLogEveryMs = 10'000;
  // The name of the file the tickets are kept in, in the state folder.
  static constexpr const char* kTicketsFile = "tickets.dat";

  // The store of `stateFolder`: its tavrin.conf and per-machine files, and the data files where
  // its dbp.dll says. Reports go to `report` (never a password or a ticket).
  StoreService(const std::string& stateFolder, platform::Clock& clock, platform::EventLoop& loop,
               std::function<void(const std::string&)> report);

  Answer Handle(const Caller& caller, const std::string& ticket, const std::string& operation,
                std::vector<std::string> arguments);

  Tickets& tickets() { return tickets_; }
  const store::MachineSettings& settings() const { return settings_; }
  store::FileStore& store() { return *store_; }
  const std::string& stateFolder() const { return stateFolder_; }

 private:
  enum class Role { Anonymous, User, Admin, Root };
  Answer Perform(Call call, Role role, const Grant* grant, const Caller& caller,
                 const std::string& ticket, Fields& in);
  // Whether a login try may be checked now; one that may not was counted as a failure.
  bool LoginMayBeChecked(const Caller& caller, const std::string& name);
  // The end of a checked try.
  void LoginChecked(const Caller& caller, const std::string& name, bool admitted);
  // Whose tries a caller's are: its account's, the guarded session's lock screen apart.
  static std::uint64_t TriesOf(const Caller& caller);
  // Whether a row of the usage log from `uid` is written now; counted when it is.
  bool UsageLogRowAllowed(std::uint32_t uid);
  // tavrin.conf read again (an administrator may have changed the maintenance login).
  void ReloadSettings();

  Answer PerformMachine(Call call, Role role, const Grant* grant, const Caller& caller,
                        const std::string& ticket, Fields& in);
  // Whether the machine is known to have no administrator and its first run is not done, from
  // machine_'s system options just read (with `optionsError`) and the user list.
  bool MachineWithoutAdministrator(const std::error_code& optionsError);

  std::function<void(const std::string&)> report_;
  platform::Clock& clock_;
  store::Locations where_;
  store::MachineSettings settings_;
  cipher::clsRijndael cipher_;
  store::MachineFiles machine_;
  std::unique_ptr<store::MasterPasswordFile> master_;
  store::PosixDataFiles files_;
  std::unique_ptr<store::FileStore> store_;
  Tickets tickets_;
  Outcome outcome_;  // of the call being answered
  struct LoginRun {
    int failures = 0;  // in a row, counted up to kFreeLoginFailures
    std::int64_t lastMs = 0;
  };
  std::map<std::pair<std::uint64_t, std::string>, LoginRun> loginRuns_;  // by TriesOf, name
  std::map<std::uint32_t, std::int64_t> usageLogDue_;  // per account, while ahead of now
  std::string stateFolder_;
};

}  // namespace tavrin::service
