// The session core on virtual time with recording windows and a fake desktop, over a real
// store in a temp folder.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lockscreen/LockScreen.h"
#include "platform/sim/FakeDesktop.h"
#include "platform/sim/FakePrompts.h"
#include "platform/sim/SimLoop.h"
#include "session/Session.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::testing {

// A modal window in virtual time: Run waits (running timers) until Close.
class ModalStack {
 public:
  explicit ModalStack(platform::SimLoop& loop) : loop_(loop) {}
  void Run() {
    const int id = ++next_;
    open_.push_back(id);
    maxOpen = std::max(maxOpen, open_.size());
    loop_.RunUntil([&] { return std::find(open_.begin(), open_.end(), id) == open_.end(); },
                   3600 * 1000);
    open_.erase(std::remove(open_.begin(), open_.end(), id),
                open_.end());  // also after the time cap
  }
  std::size_t maxOpen = 0;
  void Close() {
    if (!open_.empty()) open_.pop_back();
  }
  bool IsOpen() const { return !open_.empty(); }

 private:
  platform::SimLoop& loop_;
  std::vector<int> open_;
  int next_ = 0;
};

class FakeMain final : public session::MainView {
 public:
  void SetTitle(const std::string& t) override { title = t; }
  std::string Title() const override { return title; }
  void SetTimeLeftText(const std::string& t) override { timeLeft = t; }
  void ShowNormal() override { visible = true, minimized = false; }
  void Hide() override { visible = false; }
  void Minimize() override { minimized = true; }
  bool IsMinimized() const override { return minimized; }
  void SetAdminMenuEnabled(bool e) override { adminMenu = e; }
  void SetLossCounter(const std::string& text, bool shown) override {
    lossCounter = text;
    lossCounterVisible = shown;
  }
  platform::WindowId NativeWindow() const override { return 1000; }
  void Quit() override { quit = true; }
  std::string title, timeLeft, lossCounter;
  bool visible = true, minimized = false, adminMenu = false, quit = false,
       lossCounterVisible = false;
};

class FakeMessage final : public session::MessageView {
 public:
  explicit FakeMessage(platform::SimLoop& loop) : modal_(loop), loop_(loop) {}
  void Run(const std::string& text) override {
    shown.push_back(text);
    opened.push_back(loop_.MonotonicMs());
    if (onShow) onShow(text);
    modal_.Run();
    closedAt.push_back(loop_.MonotonicMs());
  }
  void Close() override { modal_.Close(); }
  bool IsOpen() const override { return modal_.IsOpen(); }
  std::size_t maxOpen() const { return modal_.maxOpen; }
  std::vector<std::string> shown;
  std::vector<std::int64_t> opened, closedAt;
  std::function<void(const std::string&)> onShow;  // as each message opens

 private:
  ModalStack modal_;
  platform::SimLoop& loop_;
};

class FakeLock final : public session::LockView {
 public:
  explicit FakeLock(platform::FakeDesktop& desktop) : desktop_(desktop) {}
  void Load() override {
    Unload();
    loaded = true;
    ++loads;
    backdrop = desktop_.Add({"", 1, false});
    window = desktop_.Add({"Tavrin - lock", 1, false});
  }
  void Unload() override {
    loaded = false;
    desktop_.windows.erase(window);
    desktop_.windows.erase(backdrop);
  }
  bool IsLoaded() const override { return loaded; }
  void SetCaption(const std::string& c) override { caption = c; }
  std::string Caption() const override { return caption; }
  void SetMessage(const std::string& m) override { message = m; }
  std::string Message() const override { return message; }
  platform::WindowId NativeWindow() const override { return window; }
  std::vector<platform::WindowId> Backdrops() const override { return {backdrop}; }
  void Place() override { ++placed; }
  platform::WindowId FocusTarget() const override { return dialogOpen ? dialog : window; }
  platform::WindowId PointerArea() const override { return dialogOpen ? backdrop : window; }
  bool loaded = false, dialogOpen = false;
  int loads = 0, placed = 0;
  std::string caption, message;
  platform::WindowId window = 0, backdrop = 0, dialog = 900;

 private:
  platform::FakeDesktop& desktop_;
};

class FakeLoginDialog final : public session::LoginDialogView {
 public:
  explicit FakeLoginDialog(platform::SimLoop& loop) : modal_(loop) {}
  void Run(bool early) override {
    modes.push_back(early);
    if (!actions.empty()) {
      auto action = actions.front();  // what the person in front of the dialog does
      actions.pop_front();
      action(early);
    }
    if (closedBeforeRun) {
      closedBeforeRun = false;
      return;
    }
    modal_.Run();
  }
  void Close() override {
    if (modal_.IsOpen()) {
      modal_.Close();
    } else {
      closedBeforeRun = true;
    }
  }
  bool IsOpen() const override { return modal_.IsOpen(); }
  std::vector<bool> modes;
  std::deque<std::function<void(bool)>> actions;

 private:
  ModalStack modal_;
  bool closedBeforeRun = false;
};

using platform::FakePrompts;

// How many of the texts (messages shown) hold `part`.
inline int Count(const std::vector<std::string>& texts, const std::string& part) {
  int n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos;
  return n;
}

inline constexpr const char* kUsedUp = "You have used all your available time for today.";

// A week in which every day differs, Monday first: minutes allowed, start and end of use. Read
// from the wrong weekday's column, any of them shows.
struct WeekDay {
  double minutes;
  const char* start;
  const char* end;
};
inline constexpr WeekDay kWeek[7] = {{61, "6:01 AM", "9:01 PM"}, {62, "6:02 AM", "9:02 PM"},
                                     {63, "6:03 AM", "9:03 PM"}, {64, "6:04 AM", "9:04 PM"},
                                     {65, "6:05 AM", "9:05 PM"}, {66, "6:06 AM", "9:06 PM"},
                                     {67, "6:07 AM", "9:07 PM"}};
// The day of kWeek[day]: December 14, 2026 is a Monday.
inline platform::LocalDateTime OnWeekday(int day, int hour, int minute) {
  return At(2026, 12, 14 + day, hour, minute);
}

struct SessionFixture : StoreFixture {
  // Makes the store the session uses instead of the fixture's file store (which stays, for
  // setting data up).
  using PortMaker = std::function<std::unique_ptr<store::Store>(SessionFixture&)>;

  explicit SessionFixture(platform::LocalDateTime start = At(2026, 12, 12, 10, 0),
                          store::MachineSettings settings = {}, const PortMaker& makePort = {},
                          session::Hooks hooks = {})
      : StoreFixture(start),
        where(store::Locations::Resolve(dir.Folder())),
        machine(dir.Folder()),
        message(loop),
        lockView(desktop),
        login(loop),
        port(makePort ? makePort(*this) : nullptr),
        session(session::Ports{loop, loop, loop, desktop, processes, system, system},
                session::Windows{main,
                                 message,
                                 lockView,
                                 login,
                                 prompts,
                                 [this] { ++firstRuns; },
                                 [this] { ++userMaintenances; },
                                 [this] { ++preferences; },
                                 [this](std::int16_t number) { passwordChanges.push_back(number); },
                                 {},
                                 {},
                                 {},
                                 {},
                                 [this](const store::UserRecord& viewer, bool administrator) {
                                   usageWindows.push_back({viewer.UserNumber, administrator});
                                 }},
                port ? *port : static_cast<store::Store&>(store), machine, where,
                std::move(settings), cipher, std::move(hooks)) {
    // The programs lie apart from the per-machine files, as in the tests and `./dev run`.
    where.ProgramsFolder = programs.Folder();
    store.UseMachine(dir.Folder(), session.settings());
    machine.SystemOptions.FirstRunDone = true;
    machine.SaveSystemOptions();
    onLost = [this](const store::DatabaseLoss& loss) { session.HandleDatabaseLost(loss); };
    onWritten = [this](const std::string& path) { session.DataWritten(path); };
  }

  lockscreen::LockScreen& lock() { return session.lockScreen(); }
  // Starts the program and lets the lock-state watch show the lock.
  void StartLocked() {
    session.Start();
    loop.RunFor(1);  // the watch looks at once
    loop.RunFor(499);
  }
  // A user with a schedule from `start` to 11:59 PM and `minutes` allowed on every day.
  std::int16_t AddUser(const std::string& name, const std::string& password,
                       const std::string& level, const std::string& start = "12:00 AM",
                       double minutes = 1440) {
    const auto number = store.AddUser(name, password, level);
    store::ScheduleRecord schedule;
    schedule.UserNumber = number;
    schedule.Start.fill(start);
    schedule.End.fill("11:59 PM");
    store.SaveSchedule(number, schedule);
    store::TimeLimitRecord limits;
    limits.UserNumber = number;
    limits.Minutes.fill(minutes);
    store.SaveTimeLimits(number, limits);
    return number;
  }
  // A user with the week of kWeek.
  std::int16_t AddWeekUser(const std::string& name, const std::string& password) {
    const auto number = store.AddUser(name, password, "User");
    store::ScheduleRecord schedule;
    store::TimeLimitRecord limits;
    schedule.UserNumber = limits.UserNumber = number;
    for (std::size_t day = 0; day < 7; ++day) {
      schedule.Start[day] = kWeek[day].start;
      schedule.End[day] = kWeek[day].end;
      limits.Minutes[day] = kWeek[day].minutes;
    }
    store.SaveSchedule(number, schedule);
    store.SaveTimeLimits(number, limits);
    return number;
  }
  // Opens the login dialog from the lock window and types a name and password into it.
  void LogIn(const std::string& name, const std::string& password) {
    login.actions.push_back([this, name, password](bool) { lock().DialogLogin(name, password); });
    lock().LogInMenu();
  }
  std::string UsageLog() const { return dir.Read("ul.dll"); }

  TempFolder programs;
  store::Locations where;
  store::MachineFiles machine;
  platform::FakeDesktop desktop;
  platform::FakeProcesses processes;
  platform::FakeSystem system;
  FakeMain main;
  FakeMessage message;
  FakeLock lockView;
  FakeLoginDialog login;
  FakePrompts prompts;
  int firstRuns = 0, userMaintenances = 0, preferences = 0;
  std::vector<std::int16_t> passwordChanges;  // Change Password opened, for these users
  std::vector<std::pair<std::int16_t, bool>> usageWindows;  // the usage window: viewer, admin
  std::unique_ptr<store::Store> port;
  session::Session session;
};

}  // namespace tavrin::testing
