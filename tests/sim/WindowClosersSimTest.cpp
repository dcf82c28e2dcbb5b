// The window closers on virtual time: which windows they close, what the user is told and in
// which order, who is exempt, and that the tick runs only while a restricted window is open.
#include <gtest/gtest.h>

#include <functional>

#include "restrictions/WindowClosers.h"
#include "store/MasterPassword.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::restrictions {
namespace {

using platform::Icon;
using tavrin::testing::SessionFixture;

// Opens a window as another program would; the desktop reports it from its events.
platform::WindowId Open(SessionFixture& f, const std::string& title, int pid = 500,
                        bool hidden = false) {
  const auto window = f.desktop.Add({title, pid, true, false, hidden});
  f.desktop.WindowsChanged();
  return window;
}

void Close(SessionFixture& f, platform::WindowId window) {
  f.desktop.windows.erase(window);
  f.desktop.WindowsChanged();
}

// The message window is modal: what is seen while it is open is checked from inside it.
void While(SessionFixture& f, std::int64_t ms, std::function<void()> check) {
  f.loop.After(ms, std::move(check));
}

bool TickRuns(SessionFixture& f) {
  return f.loop.Enabled(f.session.timers.closers);
}

TEST(WindowClosers, EveryBuiltInRowClosesItsWindowWhileLockedAndSaysWhy) {
  struct Case {
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"Control Panel", "You are not authorized to access the Control Panel."},
      {"Administrative Tools", "You are not authorized to access the Administrative Tools."},
      {"User Accounts", "You are not authorized to change the User Accounts."},
      {"Date and Time Properties", "You are not authorized to change the Date && Time"},
      {"Network Connections", "You are not authorized to change the Network settings."},
      {"System Properties", "You are not authorized to change System Properties"},
      {"Add/Remove Programs Properties", "You are not authorized to Add or Remove Programs"},
      {"MS-DOS Prompt", "You are not authorized to run the MS-DOS Prompt"},
      {"System Configuration Utility",
       "You are not authorized to make changes to the system configuration."},
      {"Registry Editor", "You are not authorized to make changes to the Registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SessionFixture f;
    f.StartLocked();
    const auto window = Open(f, c.title);
    While(f, 499, [&] { EXPECT_TRUE(f.desktop.closeRequests.empty()); });
    bool checked = false;
    While(f, 501, [&] {
      EXPECT_EQ(f.desktop.closeRequests, std::vector<platform::WindowId>{window});
      EXPECT_EQ(f.message.shown, std::vector<std::string>{c.message});
      EXPECT_TRUE(f.message.IsOpen());
      // While locked only the message shows: the main window stays hidden.
      EXPECT_FALSE(f.main.visible);
      checked = true;
      f.message.Close();
      Close(f, window);
    });
    f.loop.RunFor(1000);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(f.prompts.boxes.empty());
  }
}

TEST(WindowClosers, InternetExplorerGetsItsOwnBoxAndNoMessageWindow) {
  SessionFixture f;
  f.StartLocked();
  const auto window = Open(f, "Internet Explorer");
  f.loop.RunFor(510);
  EXPECT_EQ(f.desktop.closeRequests, std::vector<platform::WindowId>{window});
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "You are not authorized to open Internet Explorer");
  EXPECT_EQ(f.prompts.boxes[0].title, "Access Denied");
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Information);
  EXPECT_TRUE(f.message.shown.empty());
}

TEST(WindowClosers, OnlyExactTitlesAndShownWindowsOfListedProgramsAreRestricted) {
  SessionFixture f;
  f.StartLocked();
  Open(f, "Control Panel - more");
  Open(f, "My Control Panel");
  Open(f, "control panel");
  f.processes.processes = {{42, "xterm"}, {43, "xterm-like"}};
  Open(f, "kid@home: ~", 43);
  Open(f, "", 42, /*hidden=*/true);  // a program's hidden helper window
  // Nothing restricted is open: the tick does not even run.
  EXPECT_FALSE(TickRuns(f));
  f.loop.RunFor(5000);
  EXPECT_TRUE(f.desktop.closeRequests.empty());
  EXPECT_TRUE(f.message.shown.empty());

  // Every window of a restricted title is asked, hidden ones too: one that ignores the request
  // shields no other.
  const auto decoy = Open(f, "Registry Editor", 600, /*hidden=*/true);
  const auto editor = Open(f, "Registry Editor");
  While(f, 501, [&] {
    EXPECT_EQ(f.desktop.closeRequests, (std::vector<platform::WindowId>{decoy, editor}));
    f.message.Close();
    Close(f, decoy);
    Close(f, editor);
  });
  f.loop.RunFor(1000);
  f.desktop.closeRequests.clear();
  f.message.shown.clear();

  // A shown window of a listed program is closed, whatever its title.
  const auto terminal = Open(f, "kid@home: ~", 42);
  EXPECT_TRUE(TickRuns(f));
  While(f, 501, [&] {
    f.message.Close();
    Close(f, terminal);
  });
  f.loop.RunFor(1000);
  EXPECT_EQ(f.desktop.closeRequests, std::vector<platform::WindowId>{terminal});
  EXPECT_EQ(f.message.shown, std::vector<std::string>{"You are not authorized to run a terminal."});
}

TEST(WindowClosers, AdministratorsAreExemptAndTheWindowClosesWhenTheyLeave) {
  struct Case {
    const char* name;
    const char* password;
  };
  for (const Case& c :
       {Case{"boss", "bosspw"}, Case{"Admin", "m4ster"}, Case{"QZK_Maintainer", "quill"}}) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.AddUser("boss", "bosspw", "Admin");
    ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "m4ster"));
    f.StartLocked();
    f.LogIn(c.name, c.password);
    ASSERT_TRUE(f.session.AdminLoggedIn());
    const auto window = Open(f, "Registry Editor");
    f.loop.RunFor(5000);
    EXPECT_TRUE(f.desktop.closeRequests.empty());
    EXPECT_TRUE(f.message.shown.empty());
    EXPECT_FALSE(TickRuns(f));  // nothing runs for an administrator

    f.session.LogOut();
    While(f, 501, [&] {
      f.message.Close();
      Close(f, window);
    });
    f.loop.RunFor(1000);
    EXPECT_EQ(f.desktop.closeRequests, std::vector<platform::WindowId>{window});
  }
}

TEST(WindowClosers, InASessionTheMainWindowIsRaisedUnderTheMessage) {
  SessionFixture f;
  f.AddUser("kid", "kidpw", "User");
  f.StartLocked();
  f.LogIn("kid", "kidpw");
  ASSERT_EQ(f.session.CurrentUser.Username, "kid");
  f.main.Minimize();
  f.desktop.raised.clear();
  const auto window = Open(f, "Control Panel");
  While(f, 501, [&] {
    EXPECT_EQ(f.message.shown,
              std::vector<std::string>{"You are not authorized to access the Control Panel."});
    EXPECT_FALSE(f.main.minimized);
    EXPECT_TRUE(f.main.visible);
    EXPECT_EQ(f.desktop.raised, std::vector<platform::WindowId>{f.main.NativeWindow()});
    f.message.Close();
    Close(f, window);
  });
  f.loop.RunFor(1000);
  EXPECT_EQ(f.message.shown.size(), 1u);
}

TEST(WindowClosers, AFailedCloseIsReportedAfterTheMessage) {
  SessionFixture f;
  f.StartLocked();
  f.desktop.closeFails = true;
  const auto window = Open(f, "Control Panel");
  // The ticks go on under the message; none of them reports the same row again meanwhile.
  While(f, 2501, [&] {
    EXPECT_EQ(f.message.shown.size(), 1u);
    EXPECT_TRUE(f.prompts.boxes.empty());           // not before the message is dismissed
    EXPECT_EQ(f.desktop.closeRequests.size(), 0u);  // none of them was sent
    f.message.Close();
    Close(f, window);
  });
  f.loop.RunFor(3000);
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "Error posting message.");
  EXPECT_EQ(f.prompts.boxes[0].title, "Tavrin");
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::None);
}

TEST(WindowClosers, AWindowThatStaysIsAskedEveryHalfSecondAndTheMessageComesBack) {
  SessionFixture f;
  f.StartLocked();
  const auto window = Open(f, "Control Panel");  // it ignores every close request
  // The message stays open: the window is asked again every tick, nothing shows on top.
  While(f, 2501, [&] {
    EXPECT_EQ(f.desktop.closeRequests.size(), 5u);
    EXPECT_EQ(f.message.shown.size(), 1u);
    f.message.Close();
  });
  // Once dismissed (the message window takes its half second to go), a tick tells the user again.
  While(f, 3600, [&] {
    EXPECT_EQ(f.message.shown.size(), 2u);
    f.message.Close();
    Close(f, window);
  });
  f.loop.RunFor(4000);
  EXPECT_EQ(f.message.maxOpen(), 1u);
  // Gone: the tick stopped after its next look.
  EXPECT_FALSE(TickRuns(f));
  const auto asked = f.desktop.closeRequests.size();
  f.loop.RunFor(10000);
  EXPECT_EQ(f.desktop.closeRequests.size(), asked);
}

TEST(WindowClosers, RowsInForceFollowTheMachineSettings) {
  store::MachineSettings settings;
  settings.CloserRows = {{store::CloserRow::By::Program, "kgames", "No games."}};
  auto rows = CloserRowsInForce(settings);
  ASSERT_EQ(rows.size(), BuiltInCloserRows().size() + LinuxCloserRows().size() + 1);
  EXPECT_EQ(rows.front().match, "Control Panel");
  EXPECT_EQ(rows[10].match, "Internet Explorer");
  EXPECT_EQ(rows.back(), settings.CloserRows[0]);
  settings.CloserDefaults = false;
  rows = CloserRowsInForce(settings);
  ASSERT_EQ(rows.size(), BuiltInCloserRows().size() + 1);

  // A row of tavrin.conf closes its program's windows with its own message.
  SessionFixture f(tavrin::testing::At(2026, 12, 12, 10, 0), settings);
  f.StartLocked();
  f.processes.processes = {{77, "kgames"}};
  const auto game = Open(f, "Mahjongg", 77);
  While(f, 501, [&] {
    f.message.Close();
    Close(f, game);
  });
  f.loop.RunFor(1000);
  EXPECT_EQ(f.desktop.closeRequests, std::vector<platform::WindowId>{game});
  EXPECT_EQ(f.message.shown, std::vector<std::string>{"No games."});
}

}  // namespace
}  // namespace tavrin::restrictions
