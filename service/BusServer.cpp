/*
 * Serves the store service on D-Bus through one Call method and, when guarding is set, feeds the
 * session guard and account mode from logind. Run sets up the event loop, the bus, the object and
 * the SessionRemoved match, and StartGuard adds the guard, its two timers and the SessionNew and
 * PropertiesChanged matches. Answer reads each call and hands it first to AnswerGuard, otherwise
 * to the service with the caller's identity from CallerOf, which is cached per connection. After
 * anything that may move a deadline, ArmGuard sets both one-shot timers again.
 */
#include "service/BusServer.h"

#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "service/GuardBus.h"
#include "service/StoreAccounts.h"
#include "store/ValueText.h"

namespace tavrin::service {

namespace {

// Reads the request's texts, refusing (false) as soon as there are too many or one is too long,
// before anything of that size is copied.
bool ReadTexts(sd_bus_message* message, std::vector<std::string>& texts) {
  // The arguments are an array of strings; a read that returns zero means the array is exhausted.
  if (sd_bus_message_enter_container(message, 'a', "s") < 0) return false;
  for (;;) {
    const char* text = nullptr;
    const int r = sd_bus_message_read_basic(message, 's', &text);
    if (r < 0) return false;
    if (r == 0) break;
    // This is checked before emplace_back, so at most kMaxArguments texts of at most kMaxTextBytes
    // each are ever copied.
    if (texts.size() >= kMaxArguments || std::strlen(text) > kMaxTextBytes) return false;
    texts.emplace_back(text);
  }
  return sd_bus_message_exit_container(message) >= 0;
}

}  // namespace

int BusServer::OnCall(sd_bus_message* message, void* self, sd_bus_error* error) {
  // Nothing may unwind through sd-bus: a failure is the caller's error, never the service's end.
  try {
    // self is the BusServer given when the vtable was added in Run.
    return static_cast<BusServer*>(self)->Answer(message, error);
  } catch (...) {
    return sd_bus_error_set(error, kBadRequest, "the request could not be answered");
  }
}

bool BusServer::FromLogind(sd_bus_message* message) {
  // Only logind's own broadcast counts: anybody may send a signal of that name to the service.
  const char* sender = sd_bus_message_get_sender(message);
  // A signal sent to a named destination is a unicast, not logind's broadcast, and is ignored.
  if (!sender || sd_bus_message_get_destination(message) != nullptr) return false;
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  // Asks the bus daemon which connection owns the logind name now and compares that unique name
  // with the sender; each such check is a blocking call.
  const bool fromLogind = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetNameOwner", nullptr,
                                             &reply, "s", "org.freedesktop.login1") >= 0 &&
                          sd_bus_message_read(reply, "s", &owner) >= 0 && owner &&
                          std::strcmp(owner, sender) == 0;
  sd_bus_message_unref(reply);
  return fromLogind;
}

int BusServer::OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* server = static_cast<BusServer*>(self);
  if (!server->FromLogind(message)) return 0;
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "so", &id, &path) >= 0 && id && path) {
    // Tickets bound to the session are ended even when nothing is guarded; the guard, if there is
    // one, forgets the session and the timers are set again.
    server->service_.tickets().EndSession(path);
    if (server->guard_) {
      server->guard_->Forget(id);
      server->ArmGuard();
    }
  }
  return 0;
}

int BusServer::OnSessionNew(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* server = static_cast<BusServer*>(self);
  if (!server->guard_ || !server->FromLogind(message)) return 0;
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "so", &id, &path) >= 0 && path) {
    // A session whose properties cannot be read is left for the periodic reconcile in
    // OnAccountTime to find.
    if (auto session = ReadSession(server->bus_, path)) server->guard_->Follow(*session);
    server->ArmGuard();
  }
  return 0;
}

namespace {

// Whether a session's PropertiesChanged names anything the guard goes by (not, say, the idle
// hint, which its own account may set as often as it likes).
bool ChangesWhatCounts(sd_bus_message* message) {
  static const char* const kWatched[] = {"Active", "State", "Type", "Class", "Seat", "Remote"};
  const auto watched = [](const char* name) {
    return std::any_of(std::begin(kWatched), std::end(kWatched),
                       [name](const char* w) { return std::strcmp(w, name) == 0; });
  };
  // A PropertiesChanged body is the interface name, then a dictionary of changed values, then an
  // array of invalidated names; a watched name in either one counts, and the values themselves are
  // skipped.
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 ||
      sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
    return false;
  }
  bool found = false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0 || sd_bus_message_skip(message, "v") < 0 ||
        sd_bus_message_exit_container(message) < 0) {
      return false;
    }
    found = found || watched(name);
  }
  // If the invalidated array cannot be read, what the dictionary showed is still the answer.
  if (sd_bus_message_exit_container(message) < 0 ||
      sd_bus_message_enter_container(message, 'a', "s") < 0) {
    return found;
  }
  for (const char* name = nullptr; sd_bus_message_read(message, "s", &name) > 0;) {
    found = found || watched(name);
  }
  return found;
}

}  // namespace

int BusServer::OnSessionChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* server = static_cast<BusServer*>(self);
  const char* path = sd_bus_message_get_path(message);
  // The cheap parse comes before FromLogind, so its blocking name-owner call is made only for
  // changes that matter.
  if (!server->guard_ || !path || !ChangesWhatCounts(message) || !server->FromLogind(message)) {
    return 0;
  }
  server->guard_->Changed(path);
  server->ArmGuard();
  return 0;
}

int BusServer::OnGuardTime(sd_event_source*, std::uint64_t, void* self) {
  auto* server = static_cast<BusServer*>(self);
  // The guard's own checks run at idle priority (see StartGuard), and the timer is set again from
  // the guard's next deadline.
  server->guard_->Check();
  server->ArmGuard();
  return 0;
}

int BusServer::OnAccountTime(sd_event_source*, std::uint64_t, void* self) {
  auto* server = static_cast<BusServer*>(self);
  // reconcileAt_ shares this timer with account mode's deadlines, and ArmGuard arms the timer for
  // whichever comes sooner.
  const std::int64_t now = server->clock_.MonotonicMs();
  if (now >= server->reconcileAt_) {
    // A session whose announcement was missed, or whose first reading failed, is found here;
    // one whose removal was missed is asked after (logind's word ends it).
    server->reconcileAt_ = now + kReconcileMs;
    std::set<std::string> listed;
    for (const auto& session : ListSessions(server->bus_)) {
      listed.insert(session.path);
      server->guard_->Follow(session);
    }
    for (const auto& path : server->guard_->accountMode()->HeldPaths()) {
      if (!listed.count(path)) server->guard_->Changed(path);
    }
  }
  // Account mode's check runs on every firing, whether or not a reconcile was due.
  server->guard_->accountMode()->Check();
  server->ArmGuard();
  return 0;
}

int BusServer::OnClientGone(sd_bus_track* track, void* self) {
  auto* server = static_cast<BusServer*>(self);
  // The entry is found by its track, as clients_ is keyed by connection name; its cached caller is
  // dropped with it, and the guard hears that the connection went.
  for (auto it = server->clients_.begin(); it != server->clients_.end(); ++it) {
    if (it->second != track) continue;
    const std::string connection = it->first;
    server->clients_.erase(it);
    server->callers_.erase(connection);
    server->guard_->Gone(connection);
    server->ArmGuard();
    break;
  }
  // Released here (sd-bus holds it until the handler returns); a positive answer keeps sd-bus
  // from calling again for the same empty track.
  sd_bus_track_unref(track);
  return 1;
}

// Arms a one-shot timer for a deadline in the clock's milliseconds, or switches the timer off when
// there is no deadline.
void BusServer::Arm(sd_event_source* timer, std::optional<std::int64_t> next) {
  if (!timer) return;
  if (!next) {
    sd_event_source_set_enabled(timer, SD_EVENT_OFF);
    return;
  }
  std::uint64_t now = 0;
  sd_event_now(event_, CLOCK_MONOTONIC, &now);
  // The wait is measured on clock_ and added to sd-event's own current time, and a deadline
  // already past gives zero. With a deadline 250 ms ahead, the timer is set 251 ms after the
  // loop's now, so it fires a millisecond after the deadline rather than on it.
  const std::int64_t waitMs = std::max<std::int64_t>(0, *next - clock_.MonotonicMs());
  sd_event_source_set_time(timer, now + static_cast<std::uint64_t>(waitMs) * 1000 + 1000);
  sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
}

void BusServer::ArmGuard() {
  if (!guard_) return;
  Arm(guardTimer_, guard_->NextDeadline());
  auto next = guard_->accountMode()->NextDeadline();
  // The account timer takes the sooner of account mode's deadline and the next reconcile. With a
  // deadline at 40000 and reconcileAt_ at 30000 it fires for 30000; with no deadline it still
  // fires for the reconcile.
  if (!next || reconcileAt_ < *next) next = reconcileAt_;
  Arm(accountTimer_, next);
}

bool BusServer::StartGuard() {
  auto actions =
      std::make_unique<BusGuardActions>(bus_, guarding_->launcher, guarding_->keepFile, log_);
  log_(actions->systemManager() ? "guarding the sessions; the system manager starts Tavrin"
                                : "guarding the sessions; Tavrin is started directly");
  const std::string kept = actions->Kept();
  // The accounts are copied into the predicate, so the guard's test never reaches back into
  // guarding_.
  const ProtectedAccounts accounts = guarding_->accounts;
  guard_ = std::make_unique<service::Guard>(*actions, clock_, [accounts](const SessionInfo& s) {
    return accounts.Cover(s, AccountInGroup);
  });
  // Moving the owner into guardActions_ leaves the object already given to the guard at the same
  // address.
  guardActions_ = std::move(actions);
  accountData_ = std::make_unique<StoreAccounts>(service_.store(), service_.stateFolder());
  // Account mode is set up with the store's data and the machine settings before any session is
  // followed.
  guard_->RationAccounts(*accountData_, AccountModeSettings::From(service_.settings()));
  guard_->Adopt(kept);
  // Both timers start with an infinite time, so neither fires until ArmGuard sets a real one.
  int r = sd_event_add_time(event_, &guardTimer_, CLOCK_MONOTONIC, UINT64_MAX, 0,
                            &BusServer::OnGuardTime, this);
  // The deadlines of a session's Tavrin count only once every message waiting has been heard: its
  // word may be waiting behind a slow call.
  if (r >= 0) r = sd_event_source_set_priority(guardTimer_, SD_EVENT_PRIORITY_IDLE);
  // Account mode's charges and ends come on time however busy the bus is: nobody may hold them
  // up with calls.
  if (r >= 0) {
    r = sd_event_add_time(event_, &accountTimer_, CLOCK_MONOTONIC, UINT64_MAX, 0,
                          &BusServer::OnAccountTime, this);
  }
  if (r >= 0) r = sd_event_source_set_priority(accountTimer_, SD_EVENT_PRIORITY_NORMAL - 1);
  // The first reconcile is due kReconcileMs after the guard starts.
  reconcileAt_ = clock_.MonotonicMs() + kReconcileMs;
  if (r >= 0) {
    r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "SessionNew",
                            &BusServer::OnSessionNew, this);
  }
  if (r >= 0) {
    // Account mode counts a session's time by whether it is in front.
    r = sd_bus_add_match(bus_, nullptr,
                         "type='signal',sender='org.freedesktop.login1',"
                         "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                         "path_namespace='/org/freedesktop/login1/session'",
                         &BusServer::OnSessionChanged, this);
  }
  // On any failure here StartGuard reports false, and Run then stops with an error instead of
  // entering the loop.
  if (r < 0) return false;
  // The list is read only after the matches are in place, so a session that appears in between is
  // heard of at least once.
  for (const auto& session : ListSessions(bus_)) guard_->Follow(session, true);
  ArmGuard();
  return true;
}

bool BusServer::AnswerGuard(const std::string& name, const std::string& ticket,
                            const std::vector<std::string>& arguments, sd_bus_message* message,
                            sd_bus_error* error, int& result) {
  // Any other operation returns false and goes on to the store service in Answer.
  if (name != kAliveCall && name != kStandDownCall && name != kGuardSessionCall &&
      name != kAgentHelloCall && name != kGuardedSessionsCall && name != kInputCall &&
      name != kCannotLockCall) {
    return false;
  }
  const char* sender = sd_bus_message_get_sender(message);
  const auto refuse = [&] {
    result = sd_bus_error_set(error, kAccessDenied, "not allowed");
    return true;
  };
  // The caller's first call made it the guarded session's client, or it is none.
  Caller caller;
  // A caller whose credentials cannot be read is refused before any guard operation is looked at.
  if (!guard_ || !sender || !CallerOf(message, caller)) return refuse();
  std::vector<std::string> reply;
  if (name == kAliveCall) {
    // Only a connection that the guard tied to a session may say it is alive.
    if (!guard_->SessionOf(sender)) return refuse();
    (void)guard_->Alive(sender, 0, 0);
  } else if (name == kInputCall) {
    const bool known =
        arguments.size() == 1 && (arguments[0] == kInputLost || arguments[0] == kInputHeld);
    // The single argument must be kInputLost or kInputHeld, and the guard gets true for held.
    if (!known || !guard_->Input(sender, arguments[0] == kInputHeld)) return refuse();
  } else if (name == kCannotLockCall) {
    if (!guard_->CannotLock(sender)) return refuse();
  } else if (name == kStandDownCall) {
    const auto grant = service_.tickets().Find(ticket, caller);
    // Standing down needs both an admin ticket for this caller and the guard's consent for the
    // sender.
    if (!grant || !grant->Admin() || !guard_->StandDown(sender)) return refuse();
  } else if (name == kAgentHelloCall) {
    // Anything of the session's own account may show its person the notices: they hold
    // nothing that person may not read.
    if (arguments.size() != 1 || !guard_->accountMode() ||
        !guard_->accountMode()->AgentHello(sender, caller.uid, arguments[0])) {
      return refuse();
    }
    // The agent's connection is tracked so that OnClientGone tells the guard when it goes.
    Track(message);
  } else if (name == kGuardedSessionsCall) {
    // Only root may list the guarded sessions; each row becomes six consecutive texts, with the
    // remaining minutes empty when they are unknown.
    if (caller.uid != 0) return refuse();
    for (const auto& row : guard_->Rows()) {
      Fields fields;
      fields.Put(row.id).Put(row.account).Put(row.tavrinUser).Put(row.mode);
      fields.Put(row.left ? store::FormatNumber(*row.left) : std::string()).Put(row.state);
      for (auto& text : fields.Take()) reply.push_back(std::move(text));
    }
  } else if (!caller.session.empty() && !guard_->Knows(caller.session)) {
    // A session the guard follows already costs nothing more, however often it is asked about.
    if (auto session = ReadSession(bus_, caller.session)) guard_->Follow(*session);
  }
  ArmGuard();
  // Each guard call that was not refused is answered with an empty list, except the listing.
  result = Reply(message, reply);
  return true;
}

void BusServer::Track(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  // There is one track per connection, and a sender already tracked is left as it is.
  if (!sender || clients_.count(sender)) return;
  sd_bus_track* track = nullptr;
  if (sd_bus_track_new(bus_, &track, &BusServer::OnClientGone, this) >= 0 &&
      sd_bus_track_add_sender(track, message) >= 0) {
    clients_[sender] = track;
  } else {
    sd_bus_track_unref(track);
  }
}

bool BusServer::CallerOf(sd_bus_message* message, Caller& caller) {
  const char* sender = sd_bus_message_get_sender(message);
  if (!sender) return false;
  // Credentials are read once per connection and are then served from callers_.
  if (auto it = callers_.find(sender); it != callers_.end()) {
    caller = it->second;
    return true;
  }
  sd_bus_creds* creds = nullptr;
  uid_t uid = 0;
  pid_t pid = 0;
  const bool known =
      sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID, &creds) >= 0 &&
      sd_bus_creds_get_euid(creds, &uid) >= 0 && sd_bus_creds_get_pid(creds, &pid) >= 0;
  sd_bus_creds_unref(creds);
  if (!known) return false;
  caller = {static_cast<std::uint32_t>(uid),
            SessionOfProcess(bus_, static_cast<std::uint32_t>(pid))};
  // The Tavrin the guard started runs outside the session's processes, but is its session's;
  // the guard hears when its connection goes.
  if (guard_) {
    // Alive is asked with the real uid and pid. A sender the guard recognizes as the Tavrin it
    // started is given that session, counted as on the console when the session's seat is seat0,
    // and tracked.
    if (auto guarded = guard_->Alive(sender, caller.uid, static_cast<std::uint32_t>(pid))) {
      caller.session = *guarded;
      const auto session = guard_->SessionOf(sender);
      caller.console = session && session->seat == "seat0";
      caller.guarded = true;
      Track(message);
    }
  }
  // The cache is bounded by emptying it whole when it reaches kRememberedCallers, not by dropping
  // one entry.
  if (callers_.size() >= kRememberedCallers) callers_.clear();
  callers_.emplace(sender, caller);
  return true;
}

int BusServer::Answer(sd_bus_message* message, sd_bus_error* error) {
  const char* ticket = nullptr;
  const char* operation = nullptr;
  if (sd_bus_message_read(message, "ss", &ticket, &operation) < 0) {
    return sd_bus_error_set(error, kBadRequest, "the request cannot be read");
  }
  std::vector<std::string> arguments;
  if (!ReadTexts(message, arguments)) {
    return sd_bus_error_set(error, kBadRequest, "the request cannot be read");
  }
  const std::string name = operation;
  // Guard operations are answered before CallerOf is reached here, as AnswerGuard makes its own
  // call to it.
  if (int result = 0; AnswerGuard(name, ticket, arguments, message, error, result)) return result;
  Caller caller;
  if (!CallerOf(message, caller)) {
    return sd_bus_error_set(error, kAccessDenied, "the caller cannot be told");
  }
  // A guarded Tavrin waiting for an answer is not hung, however long the call takes.
  const bool guarded = guard_ && clients_.count(sd_bus_message_get_sender(message)) > 0;
  service::Answer answer = service_.Handle(caller, ticket, name, std::move(arguments));
  if (guarded) (void)guard_->Alive(sd_bus_message_get_sender(message), 0, 0);
  if (answer.status == Answer::Status::Refused) {
    return sd_bus_error_set(error, kAccessDenied, "not allowed");
  }
  if (answer.status == Answer::Status::BadRequest) {
    return sd_bus_error_set(error, kBadRequest, "the request cannot be read");
  }
  return Reply(message, answer.reply);
}

int BusServer::Reply(sd_bus_message* message, const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(text.c_str());
  pointers.push_back(nullptr);
  sd_bus_message* reply = nullptr;
  // sd_bus_send with a null bus sends on the message's own bus; success is reported as 1, the
  // answer an sd-bus handler gives when it has replied itself.
  int r = sd_bus_message_new_method_return(message, &reply);
  if (r >= 0) r = sd_bus_message_append_strv(reply, const_cast<char**>(pointers.data()));
  if (r < 0) {
    sd_bus_message_unref(reply);
    return r;
  }
  r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

BusServer::~BusServer() = default;

int BusServer::Run(const std::string& address) {
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Call", "ssas", "as", &BusServer::OnCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  // SIGTERM and SIGINT are blocked so that sd-event can take them; with no handler given, either
  // signal ends the loop.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int r = sd_event_default(&event_);
  if (r >= 0) r = sd_event_add_signal(event_, nullptr, SIGTERM, nullptr, nullptr);
  if (r >= 0) r = sd_event_add_signal(event_, nullptr, SIGINT, nullptr, nullptr);
  if (r >= 0) {
    // An empty address means the system bus; any other address is used for a client connection.
    if (address.empty()) {
      r = sd_bus_open_system(&bus_);
    } else {
      r = sd_bus_new(&bus_);
      if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
      if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
      if (r >= 0) r = sd_bus_start(bus_);
    }
  }
  if (r < 0) {
    log_("the bus cannot be reached");
  } else {
    r = sd_bus_add_object_vtable(bus_, nullptr, kObjectPath, kInterface, kVtable, this);
    // Losing the bus connection ends the event loop too.
    if (r >= 0) r = sd_bus_set_exit_on_disconnect(bus_, 1);
    if (r >= 0) r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
    if (r >= 0) {
      // SessionRemoved is matched even without guarding, because it ends the tickets of a removed
      // session.
      r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "SessionRemoved",
                              &BusServer::OnSessionRemoved, this);
    }
    // The name is requested only after the object and the match are in place.
    if (r >= 0) r = sd_bus_request_name(bus_, kBusName, 0);
    if (r < 0) log_(std::string("the name ") + kBusName + " cannot be owned");
    if (r >= 0 && guarding_ && !StartGuard()) {
      log_("the sessions cannot be followed");
      r = -1;
    }
  }
  if (r >= 0) {
    log_("ready");
    r = sd_event_loop(event_);
  }
  // The guard goes first, before the account data and actions it was given, then the tracks, the
  // timers, the bus and the loop.
  guard_.reset();
  accountData_.reset();
  guardActions_.reset();
  for (auto& [connection, track] : clients_) sd_bus_track_unref(track);
  clients_.clear();
  guardTimer_ = sd_event_source_unref(guardTimer_);
  accountTimer_ = sd_event_source_unref(accountTimer_);
  sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  sd_event_unref(event_);
  event_ = nullptr;
  // Exit status is 1 for any setup failure or loop error, and 0 for a normal stop.
  return r < 0 ? 1 : 0;
}

}  // namespace tavrin::service
