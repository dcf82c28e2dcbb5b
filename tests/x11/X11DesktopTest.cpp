// The X11 desktop adapter against a real X server and window manager (Xvfb + Openbox, started by
// tests/x11/with_x_session.sh) with real client windows (tests/x11/TestClient.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PosixProcesses.h"
#include "platform/x11/X11Desktop.h"
#include "restrictions/ProcessWindowUtils.h"
#include "tests/support/TempFolder.h"

namespace tavrin::platform {
namespace {

using tavrin::testing::TempFolder;

// Waits up to `ms` for `condition`: generous, as the X server and the window manager share two
// busy cores with the other tests.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One test client process with its windows and its log.
class Client {
 public:
  Client(const TempFolder& dir, const std::string& name, const std::vector<std::string>& windows,
         const std::string& binary = TESTCLIENT_PATH)
      : log_(dir.File(name + ".log")) {
    std::vector<std::string> args = {binary, "--log", log_};
    for (const auto& w : windows) {
      args.push_back("--window");
      args.push_back(w);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ready_ = WaitFor([&] { return Has("ready"); });
  }
  ~Client() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  bool Has(const std::string& line) const {
    return Slurp(log_).find(line + "\n") != std::string::npos;
  }
  std::string Log() const { return Slurp(log_); }
  int pid() const { return pid_; }

 private:
  std::string log_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// A connection of the test's own, to look at windows as the X server sees them.
class Look {
 public:
  Look() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Look() { xcb_disconnect(c_); }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    std::free(r);
    return atom;
  }
  std::vector<std::uint32_t> Words(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
      const auto* d = static_cast<std::uint32_t*>(xcb_get_property_value(r));
      out.assign(d, d + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }
  std::string Name(xcb_window_t w) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::string name;
    if (r)
      name.assign(static_cast<char*>(xcb_get_property_value(r)),
                  static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return name;
  }
  bool Viewable(xcb_window_t w) {
    auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
  }
  bool Iconic(xcb_window_t w) {
    const auto state = Words(w, "WM_STATE");
    return !state.empty() && state[0] == 3;
  }
  bool Above(xcb_window_t w) {
    const auto states = Words(w, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), Atom("_NET_WM_STATE_ABOVE")) != states.end();
  }
  // The position of `w` in the stacking order, bottom first; -1 when it is not there.
  int StackPosition(xcb_window_t w) {
    const auto stack = Words(root_, "_NET_CLIENT_LIST_STACKING");
    auto it = std::find(stack.begin(), stack.end(), w);
    return it == stack.end() ? -1 : static_cast<int>(it - stack.begin());
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

std::pair<int, int> PointerPosition() {
  FILE* p = ::popen("xdotool getmouselocation", "r");
  int x = -1, y = -1;
  if (p && std::fscanf(p, "x:%d y:%d", &x, &y) != 2) x = y = -1;
  if (p) ::pclose(p);
  return {x, y};
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

class X11DesktopTest : public ::testing::Test {
 protected:
  X11DesktopTest() : own_(xcb_connect(nullptr, nullptr)), desktop_(own_, look_.connection()) {}
  ~X11DesktopTest() override { xcb_disconnect(own_); }

  TempFolder dir_;
  Look look_;
  xcb_connection_t* own_;
  X11Desktop desktop_;
};

TEST_F(X11DesktopTest, FindsWindowsByExactTitleAndFollowsChanges) {
  Client client(dir_, "find", {"title=Alpha Window", "title=Alpha", "title=Hidden One,unmapped"});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Alpha") != 0; }));
  EXPECT_EQ(look_.Name(desktop_.FindWindow("Alpha")), "Alpha");
  EXPECT_EQ(look_.Name(desktop_.FindWindow("Alpha Window")), "Alpha Window");
  EXPECT_EQ(desktop_.FindWindow("Alph"), 0u);
  EXPECT_EQ(desktop_.FindWindow("alpha"), 0u);
  EXPECT_EQ(desktop_.FindWindow(""), 0u);
  EXPECT_NE(desktop_.FindWindow("Hidden One"), 0u);  // never mapped, still found

  const WindowId alpha = desktop_.FindWindow("Alpha");
  ASSERT_EQ(Shell("xdotool set_window --name Beta " + std::to_string(alpha)), 0);
  EXPECT_TRUE(WaitFor([&] { return desktop_.FindWindow("Beta") == alpha; }));
  EXPECT_EQ(desktop_.FindWindow("Alpha"), 0u);
}

// A client that a window manager has put into its frame but not listed yet is found by a
// desktop that starts just then: a child of a child of the root.
TEST_F(X11DesktopTest, FindsAFramedWindowTheManagerHasNotListed) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto window = [&](xcb_window_t parent, bool redirect) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t override = redirect ? 1 : 0;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &override);
    return w;
  };
  const xcb_window_t frame = window(screen->root, true);  // the manager leaves it alone
  const xcb_window_t client = window(frame, false);
  const std::string title = "Framed But Unlisted";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_flush(c);
  xcb_connection_t* fresh = xcb_connect(nullptr, nullptr);
  {
    X11Desktop starting(fresh, fresh);
    EXPECT_EQ(starting.FindWindow(title), client);
    EXPECT_EQ(starting.FindWindow(""), 0u);  // the frame, untitled, is not kept by its title
  }
  xcb_disconnect(fresh);
  xcb_disconnect(c);
}

TEST_F(X11DesktopTest, ForgetsWindowsThatAreGone) {
  {
    Client client(dir_, "gone", {"title=Short Lived"});
    ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Short Lived") != 0; }));
  }
  EXPECT_TRUE(WaitFor([&] { return desktop_.FindWindow("Short Lived") == 0; }));
}

TEST_F(X11DesktopTest, AsksWindowsToCloseAndNeverKills) {
  Client client(dir_, "close", {"title=Polite", "title=Stubborn,ignore-close"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Stubborn") != 0; }));
  EXPECT_TRUE(desktop_.CloseWindow(desktop_.FindWindow("Polite")));
  EXPECT_TRUE(desktop_.CloseWindow(desktop_.FindWindow("Stubborn")));
  EXPECT_TRUE(WaitFor([&] { return client.Has("close Polite") && client.Has("close Stubborn"); }));
  EXPECT_TRUE(WaitFor([&] { return desktop_.FindWindow("Polite") == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(desktop_.FindWindow("Stubborn"), 0u);  // it ignored the request and stays
  EXPECT_FALSE(desktop_.CloseWindow(0));

  // Without the close protocol the window manager is asked.
  Client rude(dir_, "rude", {"title=No Protocol,no-delete-protocol"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("No Protocol") != 0; }));
  EXPECT_TRUE(desktop_.CloseWindow(desktop_.FindWindow("No Protocol")));
  EXPECT_TRUE(WaitFor([&] { return desktop_.FindWindow("No Protocol") == 0; }));
}

TEST_F(X11DesktopTest, TaskListFiltersAndSorts) {
  Client client(dir_, "tasks",
                {"title=T4 beta", "title=T4 Alpha", "title=T4 Dock,type=dock",
                 "title=T4 Toolbox,type=toolbar", "title=T4 Skipper,skip-taskbar",
                 "title=T4 Dialog,owner=T4 Alpha", "title=T4 Owned App,owner=T4 Alpha,type=normal",
                 "title=", "title=T4 Gamma,unmapped", "title=T4 " + std::string(300, 'x')});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("T4 Owned App") != 0; }));
  std::vector<std::string> titles;
  ASSERT_TRUE(WaitFor([&] {
    titles.clear();
    for (const auto& task : desktop_.ListTaskWindows()) {
      if (task.title.rfind("T4 ", 0) == 0) titles.push_back(task.title.substr(0, 20));
    }
    return titles.size() >= 4;
  }));
  EXPECT_EQ(titles, (std::vector<std::string>{"T4 Alpha", "T4 beta", "T4 Owned App",
                                              "T4 " + std::string(17, 'x')}));
  for (const auto& task : desktop_.ListTaskWindows()) EXPECT_LE(task.title.size(), 255u);
}

TEST_F(X11DesktopTest, MinimizeAllIconifiesNormalWindows) {
  Client client(dir_, "min", {"title=M1", "title=M2", "title=M Dock,type=dock"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("M Dock") != 0; }));
  const WindowId m1 = desktop_.FindWindow("M1"), m2 = desktop_.FindWindow("M2"),
                 dock = desktop_.FindWindow("M Dock");
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(m1) && look_.Viewable(m2); }));
  // Shown is not yet managed: on a busy machine the window manager may list a window a moment
  // after it is mapped, and it acts on no request for a window it does not manage yet.
  ASSERT_TRUE(WaitFor([&] {
    int listed = 0;
    for (const auto& task : desktop_.ListTaskWindows())
      listed += task.title == "M1" || task.title == "M2";
    return listed == 2;
  }));
  desktop_.MinimizeAllWindows();
  EXPECT_TRUE(WaitFor([&] { return look_.Iconic(m1) && look_.Iconic(m2); }));
  EXPECT_FALSE(look_.Iconic(dock));
}

TEST_F(X11DesktopTest, EndProcessByNameClosesOnlyTheFirstMatch) {
  // Two copies of the client named gaim and aim; gaim starts first, so it comes first by process
  // id.
  for (const char* name : {"gaim", "aim"}) {
    std::filesystem::copy_file(TESTCLIENT_PATH, dir_.File(name));
    std::filesystem::permissions(dir_.File(name), std::filesystem::perms::owner_all);
  }
  Client gaim(dir_, "gaim", {"title=G One", "title=G Two"}, dir_.File("gaim"));
  Client aim(dir_, "aim", {"title=A One"}, dir_.File("aim"));
  ASSERT_TRUE(WaitFor(
      [&] { return desktop_.FindWindow("A One") != 0 && desktop_.FindWindow("G Two") != 0; }));
  ASSERT_LT(gaim.pid(), aim.pid());
  PosixProcesses processes;
  restrictions::EndProcessByName(processes, desktop_, "AIM");
  EXPECT_TRUE(WaitFor([&] { return gaim.Has("close G One") && gaim.Has("close G Two"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(aim.Has("close A One"));

  restrictions::EndProcessByName(processes, desktop_, "no-such-program-xyz");
  restrictions::EndProcessByName(processes, desktop_, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(aim.Has("close A One"));
}

TEST_F(X11DesktopTest, PanelsHideAndComeBack) {
  Client client(dir_, "panels", {"title=P Dock,type=dock", "title=P Normal"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("P Dock") != 0; }));
  const WindowId dock = desktop_.FindWindow("P Dock"), normal = desktop_.FindWindow("P Normal");
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(dock) && look_.Viewable(normal); }));
  desktop_.HidePanels();
  EXPECT_TRUE(WaitFor([&] { return !look_.Viewable(dock); }));
  desktop_.HidePanels();  // hiding again changes nothing
  EXPECT_TRUE(look_.Viewable(normal));
  desktop_.ShowPanels();
  EXPECT_TRUE(WaitFor([&] { return look_.Viewable(dock); }));
  EXPECT_TRUE(look_.Viewable(normal));
}

TEST_F(X11DesktopTest, RaiseAndTopmost) {
  Client client(dir_, "raise", {"title=R One", "title=R Two"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("R Two") != 0; }));
  const WindowId one = desktop_.FindWindow("R One"), two = desktop_.FindWindow("R Two");
  ASSERT_TRUE(
      WaitFor([&] { return look_.StackPosition(one) >= 0 && look_.StackPosition(two) >= 0; }));
  desktop_.RaiseWindow(one);
  EXPECT_TRUE(WaitFor([&] { return look_.StackPosition(one) > look_.StackPosition(two); }));
  EXPECT_TRUE(WaitFor([&] { return !look_.Above(one); }));  // not kept on top
  desktop_.RaiseWindow(two);
  EXPECT_TRUE(WaitFor([&] { return look_.StackPosition(two) > look_.StackPosition(one); }));

  desktop_.SetTopmost(one, true);
  EXPECT_TRUE(WaitFor([&] { return look_.Above(one); }));
  desktop_.SetTopmost(one, false);
  EXPECT_TRUE(WaitFor([&] { return !look_.Above(one); }));
}

bool HasAtom(Look& look, xcb_window_t w, const char* property, const char* atom) {
  const auto atoms = look.Words(w, property);
  return std::find(atoms.begin(), atoms.end(), look.Atom(atom)) != atoms.end();
}

TEST_F(X11DesktopTest, FrameAsksTheWindowManagerForDecorationsAndActions) {
  Client client(dir_, "frame", {"title=Framed"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Framed") != 0; }));
  const WindowId w = desktop_.FindWindow("Framed");
  ASSERT_TRUE(
      WaitFor([&] { return HasAtom(look_, w, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE"); }));
  // The lock's frame: a border and a title, nothing to do with it.
  // Read on another connection, which the server may serve before it read the change.
  desktop_.SetFrame(w, Frame{.border = true, .title = true, .canMove = false});
  EXPECT_TRUE(WaitFor([&] {
    return look_.Words(w, "_MOTIF_WM_HINTS") == std::vector<std::uint32_t>{3, 0, 2 | 8, 0, 0};
  }));
  EXPECT_TRUE(WaitFor([&] {
    return !HasAtom(look_, w, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE") &&
           !HasAtom(look_, w, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE");
  }));
  // The main window's: moved and minimised, never resized.
  desktop_.SetFrame(w, Frame{.border = true, .title = true, .canMove = true, .canMinimize = true});
  EXPECT_TRUE(WaitFor([&] {
    return look_.Words(w, "_MOTIF_WM_HINTS") == std::vector<std::uint32_t>{3, 4 | 8, 2 | 8, 0, 0};
  }));
  EXPECT_TRUE(
      WaitFor([&] { return HasAtom(look_, w, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE"); }));
  EXPECT_FALSE(HasAtom(look_, w, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE"));
}

// The follower hears of a hidden, an iconified and a destroyed window from the X server's events
// alone, and ShowWindow puts a hidden or iconified one back: a withdrawn one is mapped again,
// through the window manager or (for one that bypasses it, as the lock's do) directly.
TEST_F(X11DesktopTest, FollowedWindowsAreReportedAndShownAgain) {
  Client client(dir_, "follow", {"title=Followed", "title=Other,at=400:400"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Other") != 0; }));
  const WindowId w = desktop_.FindWindow("Followed");
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(w); }));
  int changes = 0;
  bool gone = false;
  desktop_.FollowLock({w}, [&](bool g) {
    ++changes;
    gone = gone || g;
  });
  auto heard = [&] {
    return WaitFor([&] {
      desktop_.DispatchEvents(true);
      return changes > 0;
    });
  };
  for (const std::string request :
       {"xdotool windowminimize ", "xdotool windowunmap ", "wmctrl -k on; true "}) {
    SCOPED_TRACE(request);
    changes = 0;
    ASSERT_EQ(Shell(request + (request.find("wmctrl") == 0 ? "" : std::to_string(w))), 0);
    EXPECT_TRUE(heard());
    EXPECT_TRUE(WaitFor([&] { return !look_.Viewable(w); }));
    desktop_.ShowWindow(w);
    EXPECT_TRUE(WaitFor([&] { return look_.Viewable(w) && !look_.Iconic(w); }));
  }
  changes = 0;
  ASSERT_EQ(Shell("xdotool windowclose " + std::to_string(w)), 0);
  EXPECT_TRUE(heard());
  EXPECT_TRUE(gone);

  // A window that bypasses the window manager, as the lock's do, is mapped again directly.
  Client unmanaged(dir_, "unmanaged", {"title=Unmanaged,override,at=100:100"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Unmanaged") != 0; }));
  const WindowId u = desktop_.FindWindow("Unmanaged");
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(u); }));
  desktop_.FollowLock({u}, [&](bool) { ++changes; });
  changes = 0;
  ASSERT_EQ(Shell("xdotool windowunmap " + std::to_string(u)), 0);
  EXPECT_TRUE(heard());
  EXPECT_TRUE(WaitFor([&] { return !look_.Viewable(u); }));
  desktop_.ShowWindow(u);
  EXPECT_TRUE(WaitFor([&] { return look_.Viewable(u); }));
  desktop_.FollowLock({}, nullptr);
}

// The windows' follower hears of a top-level window that comes and one that goes from the
// events alone, and the lookups know it by then.
TEST_F(X11DesktopTest, WindowsThatComeAndGoAreReported) {
  int changes = 0;
  desktop_.FollowWindows([&] { ++changes; });
  auto heard = [&] {
    return WaitFor([&] {
      desktop_.DispatchEvents(true);
      return changes > 0;
    });
  };
  WindowId w = 0;
  {
    Client client(dir_, "comes", {"title=Comes And Goes"});
    ASSERT_TRUE(heard());
    ASSERT_TRUE(WaitFor([&] {
      changes = 0;
      desktop_.DispatchEvents(true);
      return (w = desktop_.FindWindow("Comes And Goes")) != 0;
    }));
    changes = 0;
  }
  EXPECT_TRUE(heard());
  EXPECT_TRUE(WaitFor([&] { return desktop_.FindWindow("Comes And Goes") == 0; }));
  desktop_.FollowWindows(nullptr);
  changes = 0;
  Client later(dir_, "later", {"title=Unheard"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Unheard") != 0; }));
  desktop_.DispatchEvents(true);
  EXPECT_EQ(changes, 0);
}

// A window of "our" program: created on the grab connection, as the lock window would be.
xcb_window_t OwnWindow(xcb_connection_t* c, int x, int y, int w, int h) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  // Placed where asked, outside the window manager's control.
  const std::uint32_t overrideRedirect = 1;
  xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  xcb_map_window(c, window);
  xcb_flush(c);
  return window;
}

int KeyPressesOn(xcb_connection_t* c) {
  int presses = 0;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    if ((e->response_type & ~0x80) == XCB_KEY_PRESS) ++presses;
    std::free(e);
  }
  return presses;
}

TEST_F(X11DesktopTest, ConfinedPointerStaysInside) {
  const xcb_window_t lock = OwnWindow(look_.connection(), 100, 100, 400, 300);
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(lock); }));
  ASSERT_EQ(desktop_.ConfinePointer(lock, lock), GrabResult::Ok);
  // Moved out, it is warped back as soon as the motion is read.
  ASSERT_EQ(Shell("xdotool mousemove_relative -- 800 800"), 0);
  auto inside = [&] {
    desktop_.DispatchEvents(true);
    auto [x, y] = PointerPosition();
    return x >= 100 && x < 500 && y >= 100 && y < 400;
  };
  EXPECT_TRUE(WaitFor(inside, 3000));
  EXPECT_EQ(desktop_.ConfinePointer(lock, lock), GrabResult::Ok);  // taking it again is fine
  // Its window unmapped: the pointer stays held and confined to where the window was.
  xcb_unmap_window(look_.connection(), lock);
  xcb_flush(look_.connection());
  ASSERT_EQ(Shell("xdotool mousemove_relative -- -600 -600"), 0);
  EXPECT_TRUE(WaitFor(inside, 3000));
  // A warp by another program moves no device: put back at the next hold.
  ASSERT_EQ(Shell("xdotool mousemove 900 900"), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        GrabResult p{}, k{};
        desktop_.HoldInput(lock, lock, p, k);
        return inside();
      },
      3000));

  desktop_.ReleasePointer();
  ASSERT_EQ(Shell("xdotool mousemove 900 900"), 0);
  EXPECT_EQ(PointerPosition(), std::make_pair(900, 900));
  xcb_destroy_window(look_.connection(), lock);
  xcb_flush(look_.connection());
}

TEST_F(X11DesktopTest, HeldKeyboardReachesOnlyOurWindows) {
  Client victim(dir_, "victim", {"title=Victim,at=600:100"});
  ASSERT_TRUE(WaitFor([&] { return desktop_.FindWindow("Victim") != 0; }));
  const WindowId other = desktop_.FindWindow("Victim");
  // Listed by the window manager is not yet mapped: focusing it before then is a BadMatch.
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(static_cast<xcb_window_t>(other)); }));
  ASSERT_TRUE(WaitFor([&] {
    return Shell("xdotool windowactivate --sync " + std::to_string(other) +
                 " 2>/dev/null; xdotool windowfocus --sync " + std::to_string(other) +
                 " 2>/dev/null") == 0;
  }));
  xcb_connection_t* ours = look_.connection();
  const xcb_window_t lock = OwnWindow(ours, 100, 100, 300, 200);
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(lock); }));
  KeyPressesOn(ours);
  ASSERT_EQ(desktop_.HoldKeyboard(lock), GrabResult::Ok);
  // The focus still on the other program: its window gets none of the typing.
  ASSERT_EQ(Shell("xdotool type --delay 5 xyz"), 0);
  // With the focus on a window of ours (the lock keeps it there), ours gets every key.
  xcb_set_input_focus(ours, XCB_INPUT_FOCUS_PARENT, lock, XCB_CURRENT_TIME);
  xcb_flush(ours);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window manager follows
  const auto activeBefore = look_.Words(look_.root(), "_NET_ACTIVE_WINDOW");
  ASSERT_EQ(Shell("xdotool type --delay 5 abc && xdotool key alt+Tab && xdotool key super"), 0);
  int ownPresses = 0;
  EXPECT_TRUE(
      WaitFor([&] { return (ownPresses += KeyPressesOn(ours)) >= 5; }));  // a, b, c, Tab, Super
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(victim.Log().find("key "), std::string::npos) << victim.Log();
  EXPECT_EQ(look_.Words(look_.root(), "_NET_ACTIVE_WINDOW"),
            activeBefore);  // Alt+Tab switched nothing

  // Held by another client: refused, and taken once that client lets go.
  desktop_.ReleaseKeyboard();
  xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
  const xcb_window_t rivalWindow = OwnWindow(rival, 0, 0, 10, 10);
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(rivalWindow); }));
  auto* grab = xcb_grab_keyboard_reply(rival,
                                       xcb_grab_keyboard(rival, 1, rivalWindow, XCB_CURRENT_TIME,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                       nullptr);
  ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
  std::free(grab);
  EXPECT_EQ(desktop_.HoldKeyboard(lock), GrabResult::AlreadyGrabbed);
  xcb_disconnect(rival);
  EXPECT_TRUE(WaitFor([&] { return desktop_.HoldKeyboard(lock) == GrabResult::Ok; }));

  // Released: typing reaches the other program again.
  desktop_.ReleaseKeyboard();
  xcb_destroy_window(ours, lock);
  xcb_flush(ours);
  ASSERT_EQ(
      Shell("xdotool windowfocus --sync " + std::to_string(other) + " && xdotool type --delay 5 z"),
      0);
  EXPECT_TRUE(WaitFor([&] { return victim.Log().find("key Victim") != std::string::npos; }));
}

// The grabs are on the root window: unmapping the lock (which drops a grab on a window) leaves
// them held, and a rival's grab in the same moment is refused. A second master pair made while
// held is removed at once, also one a rival holds, its devices back with the core pair; a third
// within seconds is a fight over the devices, which then count as not held.
TEST_F(X11DesktopTest, GrabsOnTheRootSurviveUnmapsAndOtherMastersAreRemoved) {
  xcb_connection_t* ours = look_.connection();
  const xcb_window_t lock = OwnWindow(ours, 100, 100, 300, 200);
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(lock); }));
  GrabResult pointer{}, keyboard{};
  desktop_.HoldInput(lock, lock, pointer, keyboard);
  ASSERT_EQ(pointer, GrabResult::Ok);
  ASSERT_EQ(keyboard, GrabResult::Ok);

  xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = look_.root();
  xcb_unmap_window(rival, lock);
  const auto k =
      xcb_grab_keyboard(rival, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const auto p = xcb_grab_pointer(rival, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                  XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
  auto* kr = xcb_grab_keyboard_reply(rival, k, nullptr);
  auto* pr = xcb_grab_pointer_reply(rival, p, nullptr);
  EXPECT_TRUE(kr && kr->status == XCB_GRAB_STATUS_ALREADY_GRABBED);
  EXPECT_TRUE(pr && pr->status == XCB_GRAB_STATUS_ALREADY_GRABBED);
  std::free(kr);
  std::free(pr);

  // The id of the device named `name`, 0 when there is none.
  auto device = [&](const std::string& name) -> std::uint16_t {
    auto* reply = xcb_input_xi_query_device_reply(
        rival, xcb_input_xi_query_device(rival, XCB_INPUT_DEVICE_ALL), nullptr);
    std::uint16_t id = 0;
    if (!reply) return id;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem;
         xcb_input_xi_device_info_next(&it)) {
      if (std::string(xcb_input_xi_device_info_name(it.data),
                      static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data))) ==
          name) {
        id = it.data->deviceid;
      }
    }
    std::free(reply);
    return id;
  };
  auto rivalGrab = [&](std::uint16_t id) {
    const std::uint32_t mask = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS;
    auto* reply = xcb_input_xi_grab_device_reply(
        rival,
        xcb_input_xi_grab_device(rival, root, XCB_CURRENT_TIME, XCB_NONE, id,
                                 XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                 XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask),
        nullptr);
    const int status = reply ? reply->status : -1;
    std::free(reply);
    return status;
  };
  auto* version =
      xcb_input_xi_query_version_reply(rival, xcb_input_xi_query_version(rival, 2, 2), nullptr);
  std::free(version);

  ASSERT_EQ(Shell("xinput create-master Second"), 0);
  EXPECT_TRUE(WaitFor([&] {
    desktop_.DispatchEvents(true);  // the new pair is reported
    desktop_.HoldInput(lock, lock, pointer, keyboard);
    return device("Second keyboard") == 0 && device("Second pointer") == 0;
  }));

  ASSERT_EQ(Shell("xinput create-master Third"), 0);
  std::uint16_t third = 0;
  ASSERT_TRUE(WaitFor([&] { return (third = device("Third keyboard")) != 0; }));
  ASSERT_EQ(rivalGrab(third), XCB_GRAB_STATUS_SUCCESS);  // before the lock looks
  EXPECT_TRUE(WaitFor([&] {
    desktop_.DispatchEvents(true);
    desktop_.HoldInput(lock, lock, pointer, keyboard);
    return device("Third keyboard") == 0;
  }));
  EXPECT_EQ(pointer, GrabResult::Ok);
  EXPECT_EQ(keyboard, GrabResult::Ok);

  ASSERT_EQ(Shell("xinput create-master Fourth"), 0);
  EXPECT_TRUE(WaitFor([&] {
    desktop_.DispatchEvents(true);
    desktop_.HoldInput(lock, lock, pointer, keyboard);
    return device("Fourth keyboard") == 0;
  }));
  EXPECT_EQ(keyboard, GrabResult::AlreadyGrabbed);  // the third pair in seconds: a fight

  xcb_disconnect(rival);
  desktop_.ReleaseKeyboard();
  desktop_.ReleasePointer();
  xcb_destroy_window(ours, lock);
  xcb_flush(ours);
}

TEST_F(X11DesktopTest, HeldInputIsTakenAgainAfterItWasLost) {
  xcb_connection_t* ours = look_.connection();
  const xcb_window_t lock = OwnWindow(ours, 100, 100, 300, 200);
  ASSERT_TRUE(WaitFor([&] { return look_.Viewable(lock); }));
  auto holdAndCheck = [&] {
    GrabResult pointer = GrabResult::Failed, keyboard = GrabResult::Failed;
    desktop_.HoldInput(lock, lock, pointer, keyboard);
    EXPECT_EQ(pointer, GrabResult::Ok);
    EXPECT_EQ(keyboard, GrabResult::Ok);
    // Held for real: another client cannot take the keyboard.
    xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
    const xcb_window_t w = OwnWindow(rival, 0, 0, 10, 10);
    EXPECT_TRUE(WaitFor([&] { return look_.Viewable(w); }));
    auto* r = xcb_grab_keyboard_reply(
        rival,
        xcb_grab_keyboard(rival, 1, w, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    EXPECT_TRUE(r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED);
    std::free(r);
    xcb_disconnect(rival);
  };
  holdAndCheck();
  holdAndCheck();  // the next tick finds them held
  // The program's own connection lets go (as a popup menu's grab does when it closes).
  xcb_ungrab_keyboard(ours, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(ours, XCB_CURRENT_TIME);
  xcb_flush(ours);
  desktop_.InputMayBeReleased();
  holdAndCheck();  // taken again at once
  // Without being told, the grabs are asked for again every two seconds.
  xcb_ungrab_keyboard(ours, XCB_CURRENT_TIME);
  xcb_flush(ours);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  holdAndCheck();
  desktop_.ReleaseKeyboard();
  desktop_.ReleasePointer();
  xcb_destroy_window(ours, lock);
  xcb_flush(ours);
}

}  // namespace
}  // namespace tavrin::platform
