// The logins the service granted. A successful login hands the caller a ticket: a random text
// the service keeps only as a hash, bound to the caller's account and desktop session. A later
// call with the ticket is that login's only when it comes from the same account and session.
// Tickets end at logout, with their session, or when the same caller has too many; they are
// kept in a file (hashes only) so that a restart of the service does not end the sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/Records.h"

namespace tavrin::service {

// Who calls, as the bus tells it (never as the request says).
struct Caller {
  std::uint32_t uid = 0;
  std::string session;  // the caller's logind session; empty when none is known
  // The Tavrin the guard started in a session on the machine's own seat (its console): the
  // only caller besides root that may set up the first administrator. Not part of who it is.
  bool console = false;
  // The Tavrin the guard started in the caller's session (its lock screen). Not part of who it is.
  bool guarded = false;
  bool operator==(const Caller& other) const {
    return uid == other.uid && session == other.session;
  }
};

struct Grant {
  Caller caller;
  store::UserRecord user;  // number, name and level; never a password
  bool Admin() const { return user.AccessLevel == "Admin"; }
};

class Tickets {
 public:
  // Logins kept per caller: a new one ends the oldest beyond it.
  static constexpr std::size_t kPerCaller = 8;
  // Logins kept in all: a new one ends the oldest beyond it.
  static constexpr std::size_t kMost = 4096;

  // `path`: the file they are kept in; empty keeps them in memory only.
  explicit Tickets(std::string path) : path_(std::move(path)) {}

  // Reads the kept tickets; a missing file is none, damaged rows are skipped.
  std::error_code Load();
  // A new ticket for `user` logged in by `caller`. Empty when the ticket could not be kept
  // (a failure to write the file): the login then fails.
  std::string Issue(const Caller& caller, const store::UserRecord& user);
  // The login of `ticket`, when it was issued to `caller`.
  std::optional<Grant> Find(const std::string& ticket, const Caller& caller) const;
  void End(const std::string& ticket);
  void EndSession(const std::string& session);
  // Whether `event` (a bit of its own) is the first of its kind under `ticket`; it is marked
  // then. The marks are kept in memory only: a restart of the service forgets them.
  bool FirstEvent(const std::string& ticket, unsigned event);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string hash;
    Grant grant;
    unsigned events = 0;  // FirstEvent's marks
  };
  std::error_code Save() const;

  std::string path_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace tavrin::service
