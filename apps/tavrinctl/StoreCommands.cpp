// Commands over the shared data files: users, limits, schedules, usage, extra time,
// adjustments, purge, and this machine's list of barred users. Every argument is checked
// before anything is written.
#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <regex>

#include "admin/UsageReport.h"
#include "apps/tavrinctl/Cli.h"
#include "apps/tavrinctl/Command.h"
#include "platform/Clock.h"
#include "platform/posix/FileIo.h"
#include "store/MachineFiles.h"

namespace tavrin::ctl {

namespace {

// How many damaged rows of users.dat `users list` names one by one.
constexpr std::size_t kListedDamagedRows = 20;

// The result of the store call just made: 0, or the exit code after a message. A call that gave
// up has named its file and cause already.
int Outcome(Context& ctx, store::Store& s) {
  // A lost database is checked before the store's own result and wins over it; it returns the
  // data-error code with no message of its own.
  if (ctx.databaseLost) return kDataError;
  switch (s.lastResult()) {
    case store::CallResult::Ok: return kOk;
    case store::CallResult::GaveUp: return kDataError;
    case store::CallResult::TableFull:
      return ctx.Fail(kDataError, "the table is full; nothing was written");
    case store::CallResult::NoNumber:
      return ctx.Fail(kDataError, "no user number can be handed out (count.dat)");
    case store::CallResult::Damaged:
      return ctx.Fail(kDataError,
                      "a row this answer depends on is damaged (see the reports); an "
                      "administrator must repair or remove it");
  }
  // Reached only for a result value outside the cases above, which also counts as a data error but
  // prints nothing.
  return kDataError;
}

std::optional<std::int16_t> UserNumberArg(Context& ctx, const std::string& text) {
  // Only positive values that ParseInt16 accepts are user numbers, so "0" and "-3" are refused as
  // usage errors before any store is opened.
  const auto number = store::ParseInt16(text);
  if (!number || *number <= 0) {
    ctx.Fail(kUsage, "'" + text + "' is not a user number");
    return std::nullopt;
  }
  return number;
}

// The user's slot in a freshly loaded user list, or nothing (with a message and `code` set).
store::UserRecord* KnownUser(Context& ctx, store::Store& s, std::int16_t number, int& code) {
  // The list is reloaded on each call, so the lookup sees the file as it is now. A slot with an
  // empty name is a free slot and never matches. The pointer returned points into s.UserList and
  // stays valid only until the next LoadUserList.
  s.LoadUserList();
  if ((code = Outcome(ctx, s)) != kOk) return nullptr;
  for (auto& user : s.UserList) {
    if (user.UserNumber == number && !user.Username.empty()) return &user;
  }
  // `code` is set on every path that returns null: by Outcome for a failed load, or here for a
  // number that no user holds.
  code = ctx.Fail(kDataError, "there is no user number " + std::to_string(number));
  return nullptr;
}

std::optional<double> MinutesArg(Context& ctx, const std::string& text) {
  const auto minutes = store::ParseNumber(text);
  // 1440 is the number of minutes in a whole day. Fractions such as "7.5" pass if ParseNumber
  // reads them and they fall in 0 to 1440.
  if (!minutes || *minutes < 0 || *minutes > 1440) {
    ctx.Fail(kUsage, "'" + text + "' is not a number of minutes (0 to 1440)");
    return std::nullopt;
  }
  return minutes;
}

// "h:mm AM" / "hh:mm PM"; empty only where the caller allows it (a start without limit).
bool IsTimeText(const std::string& text) {
  // The hour is 1 to 12 with an optional leading zero, followed by exactly one space and an
  // upper-case AM or PM. "8:00 AM", "08:30 PM" and "12:59 AM" match; "13:00 PM", "0:15 AM",
  // "8:00am" and "8:0 AM" do not.
  static const std::regex time("(0?[1-9]|1[0-2]):[0-5][0-9] (AM|PM)");
  return std::regex_match(text, time);
}

// Runs `body` with the store, turning a missing store into the exit code already reported.
template <typename Body>
int WithStore(Context& ctx, Body body) {
  store::Store* s = ctx.Store();
  // Store() gives null after it has reported the cause itself, so the data-error code is returned
  // with no second message.
  return s ? body(*s) : kDataError;
}

// Runs `body` with the store and the user's slot in a fresh user list, once the user is known.
template <typename Body>
int WithUser(Context& ctx, std::int16_t number, Body body) {
  return WithStore(ctx, [&](store::Store& s) {
    int code = kOk;
    store::UserRecord* user = KnownUser(ctx, s, number, code);
    // On failure `code` already holds the exit code of the message KnownUser printed.
    return user ? body(s, *user) : code;
  });
}

int Init(Context& ctx, const Arguments&) {
  // Installed, the service makes its own data files when it first starts.
  if (ctx.installed) return ctx.ServiceDown() ? kDataError : kOk;
  std::vector<std::string> created;
  // `created` gets every path made before a failure. They are printed before the error, so the
  // user sees which files exist now even when one could not be made.
  const auto ec = ctx.Where().paths.CreateMissing(created);
  for (const auto& path : created) ctx.out << "created " << path << '\n';
  if (ec) return ctx.Fail(kDataError, "could not create a data file: " + ec.message());
  return kOk;
}

int UsersList(Context& ctx, const Arguments&) {
  return WithStore(ctx, [&](store::Store& s) {
    s.LoadUserList();
    // A failed load stops the listing before any row is printed, so output is never a partial list
    // followed by an error.
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    for (const auto& user : s.UserList) {
      if (!user.Username.empty()) {
        ctx.out << user.UserNumber << '\t' << OneLine(user.Username) << '\t'
                << OneLine(user.AccessLevel) << '\n';
      }
    }
    // The rows that cannot be read, as "NUMBER<TAB>(damaged row N)<TAB>damaged" (0 when the
    // number cannot be read either); a file of many shows the first few and a count.
    const auto& damaged = s.DamagedUsers;
    // Example: 25 damaged rows print the first 20 one by one, then the line "...\t(5 more damaged
    // rows)\tdamaged".
    const std::size_t shown = std::min(damaged.size(), kListedDamagedRows);
    for (std::size_t k = 0; k < shown; ++k) {
      ctx.out << damaged[k].userNumber << "\t(damaged row " << damaged[k].row << ")\tdamaged\n";
    }
    if (damaged.size() > shown) {
      ctx.out << "...\t(" << damaged.size() - shown << " more damaged rows)\tdamaged\n";
    }
    return int{kOk};
  });
}

int UsersAdd(Context& ctx, const Arguments& args) {
  const std::string& name = args.positional[0];
  const std::string& level = args.options.at("--level");
  // The level is compared case by case, so "admin" is refused; the name checks follow, and all of
  // them run before the password is read.
  if (level != "Admin" && level != "User") return ctx.Fail(kUsage, "--level is Admin or User");
  if (name.empty()) return ctx.Fail(kUsage, "the user name must not be empty");
  if (!IsUtf8(name)) return ctx.Fail(kUsage, "the user name is not valid UTF-8 text");
  // The password is read only after every argument check has passed, so a refused command never
  // reads standard input.
  const auto password = PasswordInput(ctx);
  if (!password) return kUsage;
  return WithStore(ctx, [&](store::Store& s) {
    // The value of `exists` is used only once Outcome confirms the lookup worked; a failed
    // lookup's false does not let a duplicate name through.
    const bool exists = s.UsernameExists(name);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    if (exists) return ctx.Fail(kNo, "a user named '" + OneLine(name) + "' exists already");
    // AddUser's result is checked before the number is printed, so a printed number always names a
    // user that was added.
    const std::int16_t number = s.AddUser(name, *password, level);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    // The user exists from here on, whatever happens to the schedule.
    ctx.out << number << '\n';
    // A new user may log in at any time of day until an administrator says otherwise.
    store::ScheduleRecord schedule;
    schedule.UserNumber = number;
    // fill sets all seven weekdays, which gives the widest window the time format can express on
    // each day.
    schedule.Start.fill("12:00 AM");
    schedule.End.fill("11:59 PM");
    s.SaveSchedule(number, schedule);
    // The exit code is nonzero even though the user exists and its number was printed; the message
    // names the command that completes the setup.
    if (Outcome(ctx, s) != kOk) {
      return ctx.Fail(kDataError, "user " + std::to_string(number) +
                                      " was added, but not the all-day schedule; set one with "
                                      "'tavrinctl schedule set " +
                                      std::to_string(number) + " ...'");
    }
    return int{kOk};
  });
}

int UsersVerify(Context& ctx, const Arguments& args) {
  // Only the name is checked; the store decides whether it exists, and an unknown name ends as "no
  // match" like a wrong password.
  if (!IsUtf8(args.positional[0])) return ctx.Fail(kUsage, "the user name is not valid UTF-8 text");
  const auto password = SecretInput(ctx);
  if (!password) return kUsage;
  return WithStore(ctx, [&](store::Store& s) {
    // An empty password is answered "no match" without a call to the store.
    const bool match = !password->empty() && s.VerifyUserLogin(args.positional[0], *password);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    ctx.out << (match ? "match" : "no match") << '\n';
    return int{match ? kOk : kNo};
  });
}

int UsersDelete(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    // WithUser has already refused unknown numbers, so a false here means the row disappeared
    // between the load and the removal.
    const bool removed = s.RemoveUser(*number);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    if (!removed) return ctx.Fail(kNo, "user " + std::to_string(*number) + " is gone already");
    return int{kOk};
  });
}

int UsersSetPassword(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  const auto password = PasswordInput(ctx);
  if (!password) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord& user) {
    // This changes the slot in the freshly loaded list; SaveUser writes that slot back and returns
    // false when its row no longer exists.
    user.Password = *password;
    const bool saved = s.SaveUser(user);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    if (!saved) return ctx.Fail(kNo, "user " + std::to_string(*number) + " is gone meanwhile");
    return int{kOk};
  });
}

int UsersCopyProfile(Context& ctx, const Arguments& args) {
  const auto from = UserNumberArg(ctx, args.positional[0]);
  const auto to = UserNumberArg(ctx, args.positional[1]);
  if (!from || !to) return kUsage;
  return WithUser(ctx, *from, [&](store::Store& s, store::UserRecord&) {
    int code = kOk;
    // Both users must exist. This second lookup reloads the list, so FROM's slot from WithUser is
    // not touched after this point.
    if (!KnownUser(ctx, s, *to, code)) return code;
    s.CopyProfile(*from, *to);
    return Outcome(ctx, s);
  });
}

int LimitsGet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    const auto limits = s.LoadTimeLimits(*number);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    // Seven tab-separated values on one line, with index 0 first.
    for (std::size_t day = 0; day < 7; ++day)
      ctx.out << (day ? "\t" : "") << store::FormatNumber(limits.Minutes[day]);
    ctx.out << '\n';
    return int{kOk};
  });
}

int LimitsSet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  store::TimeLimitRecord limits{*number, {}};
  // All seven values are checked before the store is opened, so a bad value for any day writes
  // nothing. Days 0 to 6 come from positionals 1 to 7.
  for (std::size_t day = 0; day < 7; ++day) {
    const auto minutes = MinutesArg(ctx, args.positional[1 + day]);
    if (!minutes) return kUsage;
    limits.Minutes[day] = *minutes;
  }
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    s.SaveTimeLimits(*number, limits);
    return Outcome(ctx, s);
  });
}

int ScheduleGet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    const auto schedule = s.LoadSchedule(*number);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    for (std::size_t day = 0; day < 7; ++day) {
      ctx.out << (day ? "\t" : "") << schedule.Start[day] << '\t' << schedule.End[day];
    }
    ctx.out << '\n';
    return int{kOk};
  });
}

int ScheduleSet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  store::ScheduleRecord schedule;
  schedule.UserNumber = *number;
  for (std::size_t day = 0; day < 7; ++day) {
    // Day d reads its start and end from positionals 1+2d and 2+2d; Sunday (d = 6) reads 13 and
    // 14, the last of the 15 arguments.
    const std::string& start = args.positional[1 + 2 * day];
    const std::string& end = args.positional[2 + 2 * day];
    // Start and end are judged separately, so one side can be empty while the other holds a time.
    if (!(start.empty() || IsTimeText(start)) || !(end.empty() || IsTimeText(end))) {
      return ctx.Fail(kUsage,
                      "times are written like \"8:00 AM\" (an empty start or end: no limit)");
    }
    schedule.Start[day] = start;
    schedule.End[day] = end;
  }
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    s.SaveSchedule(*number, schedule);
    return Outcome(ctx, s);
  });
}

int UsageGet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    const double used = s.GetAccruedTime(*number);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    ctx.out << store::FormatNumber(used) << '\n';
    return int{kOk};
  });
}

int UsageCharge(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    s.AddAccruedTime(*number);
    return Outcome(ctx, s);
  });
}

int ExtraAdd(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  const auto minutes = MinutesArg(ctx, args.positional[1]);
  if (!minutes) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    // The record carries the minutes being granted. The returned value is the day's total after
    // the grant, and that total is what gets printed.
    const double total = s.GetExtraTime(*number, store::ExtraTimeRecord{*number, {}, *minutes});
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    ctx.out << store::FormatNumber(total) << '\n';
    return int{kOk};
  });
}

std::optional<store::Date> DateArg(Context& ctx, const std::string& text) {
  const auto date = store::ParseDate(text);
  // A failed parse sets year to 0, so the range check below refuses it along with any year outside
  // 1900 to 9999.
  const int year = date ? static_cast<int>(date->year()) : 0;
  if (!date || year < 1900 || year > 9999) {
    ctx.Fail(kUsage, "'" + text + "' is not a date M/d/yyyy of the years 1900 to 9999");
    return std::nullopt;
  }
  return date;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  // Text with none of these characters is returned unchanged. Otherwise each quote is doubled and
  // the whole field is wrapped in quotes: a"b,c becomes "a""b,c" with quotes around it.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A JSON string, quotes included.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int UsageHistory(Context& ctx, const Arguments& args) {
  const bool all = args.Has("--all");
  // Exactly one of a positional user or --all is required; giving both, or neither, is refused.
  if (all == !args.positional.empty()) {
    return ctx.Fail(kUsage, "name one user (a number or a name), or --all");
  }
  const std::string format = args.Has("--format") ? args.options.at("--format") : "tsv";
  if (format != "tsv" && format != "csv" && format != "json") {
    return ctx.Fail(kUsage, "--format is tsv, csv or json");
  }
  // By default every day kept, up to today.
  const store::Date today = platform::SystemClock().Now().Date();
  // With no options the range runs from 1/1/1900 to today.
  std::optional<store::Date> from = store::Date{std::chrono::year{1900} / 1 / 1};
  std::optional<store::Date> to = today;
  // The assignment sits inside the condition, so a bad --from or --to returns the usage code
  // before the store is opened.
  if (args.Has("--from") && !(from = DateArg(ctx, args.options.at("--from")))) return kUsage;
  if (args.Has("--to") && !(to = DateArg(ctx, args.options.at("--to")))) return kUsage;
  return WithStore(ctx, [&](store::Store& s) {
    s.LoadUserList();
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    std::map<std::int16_t, std::string> names;
    // Both stay 0 when nothing matches, and 0 is the "not found" mark tested below.
    std::int16_t byName = 0, byNumber = 0;
    for (const auto& user : s.UserList) {
      if (user.Username.empty()) continue;
      names[user.UserNumber] = user.Username;
      if (all) continue;
      if (user.Username == args.positional[0]) byName = user.UserNumber;
      if (std::to_string(user.UserNumber) == args.positional[0]) byNumber = user.UserNumber;
    }
    // A name that is also another user's number names its own user.
    const std::int16_t number = byName != 0 ? byName : byNumber;
    if (!all && number == 0) {
      return ctx.Fail(kDataError, "there is no user '" + args.positional[0] + "'");
    }
    // With --all, `number` is still 0 at this point and is passed to LoadUsageHistory as 0.
    const auto days = s.LoadUsageHistory(number, *from, *to);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    if (format == "csv") {
      ctx.out << (all ? "user," : "") << admin::kUsageCsvHeader << "\r\n";
    }
    if (format == "json") ctx.out << "[";
    bool first = true;
    for (const auto& day : days) {
      // A day whose user is no longer in the list is labelled with the bare number.
      const auto name =
          names.count(day.UserNumber) ? names[day.UserNumber] : std::to_string(day.UserNumber);
      const std::vector<std::string> values = {
          store::FormatDate(day.Date), store::FormatNumber(day.Minutes),
          store::FormatNumber(day.Allowed()), store::FormatNumber(day.Extra),
          day.Adjusted ? "yes" : "no"};
      if (format == "json") {
        // Each object goes on its own line, with a comma before every object except the first.
        ctx.out << (first ? "\n" : ",\n") << "  {"
                << (all ? "\"user\": " + JsonText(name) + ", " : "")
                << "\"date\": " << JsonText(values[0]) << ", \"minutes_used\": " << values[1]
                << ", \"minutes_allowed\": " << values[2] << ", \"extra\": " << values[3]
                << ", \"adjusted\": " << (day.Adjusted ? "true" : "false") << "}";
      } else {
        const char* separator = format == "csv" ? "," : "\t";
        // The user column appears only with --all. CSV quotes the name, while TSV flattens it onto
        // one line.
        if (all) ctx.out << (format == "csv" ? CsvField(name) : OneLine(name)) << separator;
        for (std::size_t k = 0; k < values.size(); ++k) {
          ctx.out << (k ? separator : "") << values[k];
        }
        ctx.out << (format == "csv" ? "\r\n" : "\n");
      }
      first = false;
    }
    // An empty result prints "[]"; otherwise the closing bracket goes on a line of its own.
    if (format == "json") ctx.out << (first ? "]\n" : "\n]\n");
    return int{kOk};
  });
}

int AdjustSet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  const auto date = DateArg(ctx, args.positional[1]);
  if (!date) return kUsage;
  const std::string& start = args.positional[2];
  const std::string& end = args.positional[3];
  // Unlike schedule set, the end time is required here; only the start may be empty.
  if (!(start.empty() || IsTimeText(start)) || !IsTimeText(end)) {
    return ctx.Fail(kUsage,
                    "times are written like \"8:00 AM\" (the start may be empty: no limit)");
  }
  const auto minutes = MinutesArg(ctx, args.positional[4]);
  if (!minutes) return kUsage;
  return WithUser(ctx, *number, [&](store::Store& s, store::UserRecord&) {
    s.SaveDateAdjustment(*number,
                         store::DateAdjustmentRecord{*number, *date, start, end, *minutes});
    return Outcome(ctx, s);
  });
}

int AdjustGet(Context& ctx, const Arguments& args) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  const auto date = DateArg(ctx, args.positional[1]);
  if (!date) return kUsage;
  return WithStore(ctx, [&](store::Store& s) {
    // The user is not looked up in the user list first. A missing adjustment comes back as a
    // record whose UserNumber is 0.
    const auto adjustment = s.LoadDateAdjustment(*number, *date);
    if (const int rc = Outcome(ctx, s); rc != kOk) return rc;
    // Having no adjustment is a "no" answer (kNo), not a data error.
    if (adjustment.UserNumber == 0) return ctx.Fail(kNo, "no adjustment for that user and date");
    ctx.out << store::FormatDate(adjustment.Date) << '\t' << adjustment.StartTime << '\t'
            << adjustment.EndTime << '\t' << store::FormatNumber(adjustment.Minutes) << '\n';
    return int{kOk};
  });
}

int Purge(Context& ctx, const Arguments&) {
  return WithStore(ctx, [&](store::Store& s) {
    // If the usage purge fails, extra time and adjustments are left alone, but schedules are still
    // purged. std::max keeps the highest exit code, and kOk is 0.
    s.PurgeAccruedTime();
    int code = Outcome(ctx, s);
    // Past days left in ac.dat keep their allowance for the usage history's next try.
    if (code == kOk) {
      s.PurgeExtraTime();
      code = std::max(code, Outcome(ctx, s));
      s.PurgeDateAdjustments();
      code = std::max(code, Outcome(ctx, s));
    }
    s.PurgeSchedules();
    return std::max(code, Outcome(ctx, s));
  });
}

int PreventList(Context& ctx, const Arguments&) {
  // The barred list lives in the program folder and not in the data store, so listing it never
  // opens the store.
  store::MachineFiles machine(ctx.programFolder);
  if (const auto ec = machine.LoadPreventedUsers())
    return ctx.Fail(kDataError, "could not read pl.dll: " + ec.message());
  for (auto number : machine.PreventedUsers) ctx.out << number << '\n';
  return kOk;
}

int PreventChange(Context& ctx, const Arguments& args, bool add) {
  const auto number = UserNumberArg(ctx, args.positional[0]);
  if (!number) return kUsage;
  store::MachineFiles machine(ctx.programFolder);
  if (const auto ec = machine.LoadPreventedUsers())
    return ctx.Fail(kDataError, "could not read pl.dll: " + ec.message());
  const bool listed = std::find(machine.PreventedUsers.begin(), machine.PreventedUsers.end(),
                                *number) != machine.PreventedUsers.end();
  // Removing a bar only needs the number to be on the list, not a known user, so a bar on a
  // deleted user can still be lifted.
  if (!add && !listed)
    return ctx.Fail(kNo, "user " + std::to_string(*number) + " is not barred on this machine");
  if (add) {
    // Adding a bar requires a user that currently exists in the store's user list; any failure
    // there stops before pl.dll is written.
    const int code = WithStore(ctx, [&](store::Store& s) {
      int known = kOk;
      KnownUser(ctx, s, *number, known);
      return known;
    });
    if (code != kOk) return code;
  }
  const auto ec = add ? machine.AddPreventedUser(*number) : machine.RemovePreventedUser(*number);
  if (ec) return ctx.Fail(kDataError, "could not write pl.dll: " + ec.message());
  return kOk;
}

int PreventAdd(Context& ctx, const Arguments& args) {
  return PreventChange(ctx, args, true);
}
int PreventRemove(Context& ctx, const Arguments& args) {
  return PreventChange(ctx, args, false);
}

}  // namespace

std::vector<Command> StoreCommands() {
  return {
      {"init",
       "",
       "Creates the data files that are missing (empty) in the data folder.",
       {},
       0,
       0,
       Init},
      {"users list",
       "",
       "Lists the users: number, name, access level; a row that cannot be read as NUMBER, "
       "(damaged row N), damaged.",
       {},
       0,
       0,
       UsersList},
      {"users add",
       "NAME --level Admin|User",
       "Adds a user with the password on standard input and the all-day schedule; prints the "
       "number.",
       {"--level"},
       1,
       1,
       UsersAdd},
      {"users verify",
       "NAME",
       "Checks NAME and the password on standard input (exit 0 match, 1 no match).",
       {},
       1,
       1,
       UsersVerify},
      {"users delete", "NUMBER", "Deletes a user.", {}, 1, 1, UsersDelete},
      {"users copy-profile",
       "FROM TO",
       "Gives user TO the weekly time limits and the weekly schedule of user FROM (not the "
       "usage, extra time or date adjustments).",
       {},
       2,
       2,
       UsersCopyProfile},
      {"users set-password",
       "NUMBER",
       "Sets a user's password, read from standard input.",
       {},
       1,
       1,
       UsersSetPassword},
      {"limits get", "NUMBER", "Shows the minutes per weekday, Monday first.", {}, 1, 1, LimitsGet},
      {"limits set",
       "NUMBER MON TUE WED THU FRI SAT SUN",
       "Sets the minutes per weekday.",
       {},
       8,
       8,
       LimitsSet},
      {"schedule get",
       "NUMBER",
       "Shows start and end per weekday: Monday start, Monday end, ...",
       {},
       1,
       1,
       ScheduleGet},
      {"schedule set",
       "NUMBER MON-START MON-END ... SUN-START SUN-END",
       "Sets start and end per weekday (\"8:00 AM\"; an empty start or end means no limit).",
       {},
       15,
       15,
       ScheduleSet},
      {"usage get", "NUMBER", "Shows the minutes used today.", {}, 1, 1, UsageGet},
      {"usage charge", "NUMBER", "Charges half a minute to today.", {}, 1, 1, UsageCharge},
      {"usage history",
       "USER | --all [--from DATE] [--to DATE] [--format tsv|csv|json]",
       "Shows the minutes used and allowed per day, today included (M/d/yyyy; every day kept by "
       "default).",
       {},
       0,
       1,
       UsageHistory,
       {"--from", "--to", "--format"},
       {"--all"}},
      {"extra add",
       "NUMBER MINUTES",
       "Grants extra minutes for today; prints the day's total.",
       {},
       2,
       2,
       ExtraAdd},
      {"adjust set",
       "NUMBER DATE START END MINUTES",
       "Sets the start, end and minutes for one date (M/d/yyyy).",
       {},
       5,
       5,
       AdjustSet},
      {"adjust get",
       "NUMBER DATE",
       "Shows the adjustment for one date (exit 1 when there is none).",
       {},
       2,
       2,
       AdjustGet},
      {"purge",
       "",
       "Drops past usage, extra time, adjustments and the schedules of deleted users.",
       {},
       0,
       0,
       Purge},
      {"prevent list", "", "Lists the users barred on this machine.", {}, 0, 0, PreventList},
      {"prevent add", "NUMBER", "Bars a user on this machine.", {}, 1, 1, PreventAdd},
      {"prevent remove", "NUMBER", "Lifts a bar on this machine.", {}, 1, 1, PreventRemove},
  };
}

}  // namespace tavrin::ctl
