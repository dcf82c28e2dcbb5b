// Tavrin: the lock window, the sessions and their enforcement.
#include <QtGui/qguiapplication_platform.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/prctl.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "admin/FirstRunWindow.h"
#include "admin/PasswordWindows.h"
#include "admin/PreferencesWindow.h"
#include "admin/UsageWindow.h"
#include "admin/UserWindows.h"
#include "help/HelpWindows.h"
#include "lockscreen/LockScreen.h"
#include "lockscreen/LockWindow.h"
#include "lockscreen/WaylandLockView.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/FileRegistry.h"
#include "platform/posix/LogindSession.h"
#include "platform/posix/PosixProcesses.h"
#include "platform/posix/SingleInstance.h"
#include "platform/posix/XdgAutostart.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/QtPrompts.h"
#include "platform/wayland/SessionLock.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "restrictions/SuperKey.h"
#include "service/BusClient.h"
#include "service/Guard.h"
#include "service/ServiceMachine.h"
#include "service/ServiceStore.h"
#include "service/SessionStart.h"
#include "session/MainWindow.h"
#include "session/MessageWindow.h"
#include "session/Session.h"
#include "store/FileStore.h"
#include "update/Install.h"
#include "update/UpdateWindows.h"

using namespace tavrin;

namespace {

// The single-copy lock's name in the installed mode: one copy per desktop session and display
// (a second session of the same account runs its own), from what the launcher hands over.
std::string SessionInstanceName() {
  std::string name = "Tavrin";
  for (const char* variable : {"XDG_SESSION_ID", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    name += '-';
    for (const char c : std::string(value ? value : "")) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
  }
  return name;
}

constexpr const char* kNotTheSessionsCompositor =
    "The compositor's socket is no longer served by the session's own compositor, so Tavrin "
    "cannot lock this session.";
constexpr const char* kCannotLockHere =
    "This desktop offers no session lock (the ext-session-lock-v1 protocol of Wayland), so "
    "Tavrin cannot lock it.";
constexpr const char* kSuperKeyOnWayland =
    "The Windows key cannot be switched on or off on a Wayland desktop: this file does nothing "
    "here.";

}  // namespace

int main(int argc, char** argv) {
  // An update cut off between its renames is completed or undone before anything else runs.
  if (const auto recovery = update::RecoverInterruptedInstall(platform::ExecutableFolder());
      !recovery.note.empty()) {
    std::cerr << "Tavrin: " << recovery.note << '\n';
  }
  const std::string folder = store::ResolveProgramFolder();
  // Installed: the data belong to the store service, reached on the system bus's standard socket
  // only; the state folder cannot even be read from here.
  const bool installed = store::IsInstalled(platform::ExecutableFolder());
  // Installed, the login's ticket lives in this process: no other program of the account may
  // attach a debugger to it or read it from a core file, from the first instruction on (the
  // program file is not readable by the account either, so the kernel starts it so).
  if (installed) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A file size limit makes a write fail with EFBIG (a lost database) instead of ending the
  // program with the lock.
  std::signal(SIGXFSZ, SIG_IGN);
  // Qt's own event dispatcher wakes less often and costs less per wake-up than GLib's.
  qputenv("QT_NO_GLIB", "1");
  // On Wayland, Tavrin's windows are the compositor's: through X11 (Xwayland) the lock would
  // hold nothing but the X11 programs, whatever the environment asks for.
  const bool wayland = platform::IsWaylandSession();
  if (wayland) qputenv("QT_QPA_PLATFORM", "wayland");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavrin");
  QApplication::setQuitOnLastWindowClosed(false);
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();

  // Opened through one of the two Windows-key files: ask, switch the Super key, and end.
  if (argc == 3 && std::string(argv[1]) == restrictions::kSuperKeyOption) {
    const std::string state = argv[2];
    if (wayland) {
      platform::QtPrompts prompts;
      prompts.MessageBox(kSuperKeyOnWayland, "Tavrin", platform::Icon::Information);
      return 1;
    }
    auto desktop = x11 ? platform::X11Desktop::Connect(x11->connection()) : nullptr;
    if (!desktop || (state != "on" && state != "off")) return 2;
    platform::QtPrompts prompts;
    return restrictions::ConfirmSuperKey(prompts, *desktop, state == "on") ? 0 : 1;
  }

  // One copy per program folder: a second one ends at once, silently and without a log entry.
  std::unique_ptr<platform::SingleInstance> single;
  if (!installed) {
    single = platform::SingleInstance::Acquire(folder, "Tavrin");
    if (!single) return 0;
  }

  const auto report = [](const std::string& line) { std::cerr << "Tavrin: " << line << '\n'; };
  service::BusTransport transport(service::kSystemBusAddress);
  session::Session* session = nullptr;
  platform::QtLoop loop;
  platform::SystemClock clock;
  session::MessageWindow message;
  store::RetryHooks hooks{&loop,
                          &clock,
                          installed ? std::string() : folder + store::files::kRetryLog,
                          [&](const store::DatabaseLoss& loss) {
                            if (session) session->HandleDatabaseLost(loss);
                          },
                          [&] { message.Close(); },
                          [&](const std::string& path) {
                            if (session) session->DataWritten(path);
                          },
                          report};
  service::ServiceStore serviceStore(transport, hooks);
  // Installed, the service's guard watches this program: it hears from it at once and then
  // every few seconds, and an administrator's Exit tells it to stand down.
  QTimer alive;
  if (installed) {
    // The Tavrin the guard started is never held back by a lock file, which the account itself
    // could hold; any other copy keeps to one per desktop session.
    if (!serviceStore.Alive()) {
      single =
          platform::SingleInstance::Acquire(platform::UserRuntimeFolder(), SessionInstanceName());
      if (!single) return 0;
    }
    QObject::connect(&alive, &QTimer::timeout, [&] { serviceStore.Alive(); });
    alive.start(static_cast<int>(service::Guard::kAliveEveryMs));
  }
  std::vector<std::string> problems;
  store::MachineSettings settings;
  if (installed) {
    // The keys and the maintenance login stay with the service; a service that cannot be asked
    // leaves the built-in closers, and every store call will find it gone.
    settings = service::SessionSettings(serviceStore).value_or(store::MachineSettings{});
    settings.TableKey.clear();
    settings.SettingsKey.clear();
    settings.MaintenanceUsername.clear();
    settings.MaintenancePassword.clear();
  } else {
    settings = store::LoadMachineSettings(folder, problems);
  }
  for (const auto& problem : problems) report(problem);
  std::unique_ptr<platform::X11Desktop> x11Desktop;
  std::unique_ptr<platform::SessionLock> sessionLock;
  std::unique_ptr<platform::WaylandDesktop> waylandDesktop;
  std::unique_ptr<QSocketNotifier> desktopEvents;
  QTimer lookAgain;
  platform::Desktop* desktop = nullptr;
  if (wayland) {
    sessionLock = platform::SessionLock::Connect({});
    if (!sessionLock || !sessionLock->Offered()) {
      report(kCannotLockHere);
      if (installed) {
        // The guard rations this session in account mode instead.
        serviceStore.CannotLock();
      } else {
        platform::QtPrompts prompts;
        prompts.MessageBox(kCannotLockHere, "Tavrin", platform::Icon::Error);
      }
      return 1;
    }
    // Installed, the lock goes to the compositor the launcher found, or to none: a socket
    // renamed in the meantime would hand it another one, started inside the session.
    const char* expected = std::getenv(service::kCompositorVariable);
    if (installed && (!expected || !*expected ||
                      service::ServerIdentity(sessionLock->Descriptor(), "/proc/") != expected)) {
      report(kNotTheSessionsCompositor);
      serviceStore.CannotLock();
      return 1;
    }
    waylandDesktop = std::make_unique<platform::WaylandDesktop>(sessionLock.get());
    // The watchdog beside the program is found as the process that holds its single-copy lock.
    waylandDesktop->Recognise(session::kWatchdogTitle, platform::ExecutableFolder(), "tvsvc");
    desktop = waylandDesktop.get();
    // No event tells of programs that start: the restricted ones are looked for on this tick.
    QObject::connect(&lookAgain, &QTimer::timeout, [&] { waylandDesktop->LookAgain(); });
    lookAgain.start(2000);
  } else {
    x11Desktop = x11 ? platform::X11Desktop::Connect(x11->connection()) : nullptr;
    if (!x11Desktop) {
      std::cerr << "Tavrin: this program needs an X11 desktop (DISPLAY) or a Wayland one "
                   "(WAYLAND_DISPLAY)\n";
      return 1;
    }
    desktop = x11Desktop.get();
    // The desktop's events (the lock's own state, other windows, the focus) are handled as they
    // arrive, and before the loop sleeps for those that replies brought along.
    desktopEvents =
        std::make_unique<QSocketNotifier>(x11Desktop->EventDescriptor(), QSocketNotifier::Read);
    QObject::connect(desktopEvents.get(), &QSocketNotifier::activated,
                     [&] { x11Desktop->DispatchEvents(true); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&] { x11Desktop->DispatchEvents(false); });
  }

  store::Locations where = store::Locations::Resolve(folder);
  cipher::clsRijndael cipher;
  store::PosixDataFiles files;
  store::FileStore fileStore(where.paths, settings.TableKey, cipher, files, hooks);
  fileStore.UseMachine(folder, settings);
  store::Store& store = installed ? static_cast<store::Store&>(serviceStore) : fileStore;
  store::MachineFiles machineFiles(folder);
  service::ServiceMachineFiles serviceMachine(serviceStore);
  store::MachineFiles& machine = installed ? serviceMachine : machineFiles;
  platform::PosixProcesses processes;
  platform::LogindSession logind;
  platform::FileRegistry registry = platform::FileRegistry::ForThisUser();
  platform::QtPrompts prompts;
  platform::XdgAutostart autostart =
      settings.AutostartFolder.empty()
          ? platform::XdgAutostart::ForThisUser()
          : platform::XdgAutostart(settings.AutostartFolder, settings.AutostartFolder);
  const store::MasterPasswordFile masterPasswordFile(folder, cipher, settings.SettingsKey);
  const service::ServiceMasterPassword serviceMasterPassword(serviceStore);
  const store::MasterPasswordAccess& masterPassword =
      installed ? static_cast<const store::MasterPasswordAccess&>(serviceMasterPassword)
                : masterPasswordFile;
  admin::SetupContext setup{prompts,
                            store,
                            machine,
                            where,
                            masterPassword,
                            autostart,
                            [&](bool disable) {
                              if (!session) return;
                              if (disable) {
                                session->DisableWindowsKey();
                              } else {
                                session->EnableWindowsKey();
                              }
                            },
                            "/proc/self/mounts",
                            installed,
                            {}};
  update::CurlDownloader downloader(settings.UpdateCaFile);
  update::UpdateSite site{prompts,
                          downloader,
                          settings.UpdateBaseUrl,
                          folder,
                          where.ProgramsFolder,
                          [](bool busy) {
                            if (busy) {
                              QApplication::setOverrideCursor(Qt::WaitCursor);
                            } else {
                              QApplication::restoreOverrideCursor();
                            }
                          },
                          [&](const std::string& text) {
                            if (session) session->ShowMessage(text);
                          }};
  site.network = update::RunOffWindowThread;  // never the network on the windows' thread
  // After the download: the watchdog closed (it must not start Tavrin during the update),
  // Patchwell started, three seconds, and the program ends as an administrator's Exit.
  const auto handOver = [&] {
    if (const platform::WindowId watchdog = desktop->FindWindow(session::kWatchdogTitle)) {
      desktop->CloseWindow(watchdog);
    }
    processes.StartDoc(where.ProgramsFolder + "Patchwell");
    QEventLoop wait;
    QTimer::singleShot(3000, &wait, &QEventLoop::quit);
    wait.exec();
    if (session) session->Exit();
  };
  help::QtPrinter printer;
  help::HelpContext helpContext{printer,
                                [&](const std::string& text) {
                                  if (session) session->ShowMessage(text);
                                },
                                [&](const std::string& link) { processes.StartDoc(link); },
                                where.ProgramsFolder + "license.txt",
                                [&](const std::string& text, const std::string& title) {
                                  prompts.MessageBox(text, title, platform::Icon::Error);
                                },
                                {}};
  session::Hooks sessionHooks;
  sessionHooks.guarded = installed;
  if (installed) {
    sessionHooks.adminExit = [&] { serviceStore.StandDown(); };
    sessionHooks.inputUnheld = [&](bool held) { serviceStore.Input(held); };
  }
  // Installed, the package manager updates the programs (which the account cannot even read).
  if (!installed) {
    sessionHooks.mailer = [&] {
      if (session)
        update::AutomaticCheck(site, session->AdminLoggedIn(),
                               [&] { session->AutomaticCheckDone(); });
    };
  }
  session::MainWindow mainWindow;
  auto logic = [&]() -> lockscreen::LockScreen& { return session->lockScreen(); };
  std::unique_ptr<session::LockView> lockView;
  if (wayland) {
    lockView = std::make_unique<lockscreen::WaylandLockView>(logic, *sessionLock);
  } else {
    lockView = std::make_unique<lockscreen::LockWindow>(logic);
  }
  lockscreen::LoginDialog loginDialog(logic);

  // What the administration windows work on: the session's program-wide choices among it.
  const auto adminContext = [&] {
    return admin::AdminContext{clock,
                               loop,
                               prompts,
                               store,
                               machine,
                               session->SelectedUserNumber,
                               session->PickedTime,
                               session->AdjustmentDate,
                               {}};
  };
  session::Session core(session::Ports{clock, loop, loop, *desktop, processes, logind, registry},
                        session::Windows{mainWindow, message, *lockView, loginDialog, prompts,
                                         [&] { admin::RunFirstRunWindow(prompts, store, machine); },
                                         [&] {
                                           auto context = adminContext();
                                           admin::RunUserMaintenanceWindow(context);
                                         },
                                         [&] { admin::RunPreferencesWindow(setup); },
                                         [&](std::int16_t userNumber) {
                                           admin::RunChangePasswordWindow(prompts, store,
                                                                          userNumber);
                                         },
                                         [&] { update::RunCheckUpdateWindow(site); },
                                         [&] { update::RunGetLatestUpdate(site, handOver); },
                                         [&] { help::ShowHelpWindow(helpContext); },
                                         [&] { help::RunAboutWindow(helpContext); },
                                         [&](const store::UserRecord& viewer, bool administrator) {
                                           auto context = adminContext();
                                           admin::RunUsageWindow(context, viewer, administrator);
                                         }},
                        store, machine, where, settings, cipher, sessionHooks);
  session = &core;
  mainWindow.Attach(&core);
  session::AppWindow appWindow(&core);
  mainWindow.show();  // hidden again by the lock screen within half a second
  core.Start();
  return QApplication::exec();
}
