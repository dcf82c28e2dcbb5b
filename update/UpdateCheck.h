// The main program's side of updates: Check for Update, the automatic check once per run, and
// Get Latest Update, which downloads the package into the private work folder and hands over to
// Patchwell.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "update/Download.h"

namespace tavrin::update {

// One step that uses the network; it ends early (a download cancelled) once `stop` is set.
using NetworkStep = std::function<void(const std::atomic<bool>& stop)>;
// Runs a network step and returns when it has ended.
using NetworkRunner = std::function<void(const NetworkStep&)>;

struct UpdateSite {
  platform::Prompts& prompts;
  Downloader& downloader;
  std::string baseUrl;         // empty: no update site
  std::string programFolder;   // where the work folder is made
  std::string programsFolder;  // the installed programs, whose versions count
  std::function<void(bool)> busy;
  // Shows the message window (MessageText) modal.
  std::function<void(const std::string&)> showMessage;
  // Every download and online test goes through it: the program's runs the step on another
  // thread while the windows and timers go on (a slow site must never hold them). Empty: the
  // step runs on the calling thread. Questions and messages stay on the calling thread.
  NetworkRunner network = {};
  DownloadLimits versionFileLimits = kVersionFileLimits;
  DownloadLimits packageLimits = kPackageLimits;
};

inline constexpr const char* kSiteNotAvailable =
    "Tavrin is unable to contact the update site at this time.";
inline constexpr const char* kCannotDownload =
    "Tavrin is unable to download the Update File at this time.";
inline constexpr const char* kManagedBySystem =
    "This copy of Tavrin is installed for the whole computer and is updated by its package "
    "manager. Ask the computer's administrator to install the update.";

// Check for Update: the versions published on the site against the installed programs'. A site
// that cannot be reached is said with Retry and Cancel.
void CheckForUpdate(UpdateSite& site);

// One tick of the automatic check. While the computer is offline or no administrator is logged
// in it waits for a later tick; otherwise it calls `stopForGood` first (it runs once per program
// run, and its message must not let a later tick in) and checks. It says nothing but an
// available update.
void AutomaticCheck(UpdateSite& site, bool administratorLoggedIn,
                    const std::function<void()>& stopForGood);

enum class GetUpdateOutcome { Cancelled, ManagedBySystem, HandedOver };
// Get Latest Update: asks, downloads tv.upd (with `progress`, which can cancel) into the work
// folder, then `handOver` closes the watchdog, starts Patchwell and ends the program.
GetUpdateOutcome GetLatestUpdate(UpdateSite& site, const DownloadProgress& progress,
                                 const std::function<void()>& handOver);

}  // namespace tavrin::update
