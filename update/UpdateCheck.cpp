/*
 * Checks the update site's tv.ver against the installed programs' versions and downloads tv.upd,
 * both through the private work folder in the program folder. Every network call goes through
 * RunNetworkStep. CheckForUpdate retries on the user's request and reports either result.
 * AutomaticCheck runs only for an administrator, stays silent unless an update exists, and a
 * static flag keeps it from running twice at once. Each function that calls busy(true) calls
 * busy(false) on every later return; GetLatestUpdate ends by leaving the package in the work
 * folder and calling handOver.
 */
#include "update/UpdateCheck.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "update/Install.h"
#include "update/Version.h"

namespace tavrin::update {

namespace {

using platform::Choice;
using platform::Icon;

// Plain concatenation requires programFolder to end with a separator, e.g. "/home/a/Tavrin/" gives
// "/home/a/Tavrin/tvtemp". Installed below makes the same assumption about programsFolder.
std::string WorkFolder(const UpdateSite& site) {
  return site.programFolder + kWorkFolder;
}

void RemoveWorkFolder(const UpdateSite& site) {
  std::error_code ec;
  std::filesystem::remove_all(WorkFolder(site), ec);
}

VersionTriple Installed(const UpdateSite& site) {
  return {ReadFileVersion(site.programsFolder + "Tavrin"),
          ReadFileVersion(site.programsFolder + "Patchwell"),
          ReadFileVersion(site.programsFolder + "tvsvc")};
}

// Without a network runner, the step runs on the calling thread with a stop flag that is never
// set.
void RunNetworkStep(UpdateSite& site, const NetworkStep& step) {
  if (site.network) {
    site.network(step);
  } else {
    const std::atomic<bool> never{false};
    step(never);
  }
}

bool Online(UpdateSite& site) {
  bool online = false;
  RunNetworkStep(site,
                 [&](const std::atomic<bool>&) { online = site.downloader.Online(site.baseUrl); });
  return online;
}

bool Download(UpdateSite& site, const std::string& path, const std::string& file,
              const DownloadLimits& limits, const DownloadProgress& progress = {}) {
  // An empty base URL fails at once without a network step, so the callers' retry prompts still
  // appear.
  if (site.baseUrl.empty()) return false;
  bool done = false;
  RunNetworkStep(site, [&](const std::atomic<bool>& stop) {
    std::string why;
    done = site.downloader.Download(SiteUrl(site.baseUrl, path), file, limits, why,
                                    [&](std::uint64_t received, std::uint64_t total) {
                                      // Returning false aborts the transfer, either when the
                                      // runner sets stop or when the caller's progress asks to
                                      // stop.
                                      return !stop && (!progress || progress(received, total));
                                    });
  });
  return done;
}

bool DownloadVersionFile(UpdateSite& site) {
  return Download(site, "tavrin/tv.ver", WorkFolder(site) + "/tv.ver", site.versionFileLimits);
}

// The downloaded tv.ver, read within its cap (nothing when it cannot be read or is larger); the
// file and the work folder are removed.
std::optional<std::string> TakeVersionFile(const UpdateSite& site) {
  // The work folder is removed whether or not reading worked.
  auto content = ReadVersionFile(WorkFolder(site) + "/tv.ver", site.versionFileLimits.maxBytes);
  RemoveWorkFolder(site);
  return content;
}

// The published versions (nothing when tv.ver holds no triple).
VersionTriple PublishedVersions(const std::string& content) {
  return LastTriple(content).value_or(VersionTriple{});
}

}  // namespace

void CheckForUpdate(UpdateSite& site) {
  if (site.busy) site.busy(true);
  (void)MakePrivateFolder(WorkFolder(site));
  // The download is retried for as long as the user chooses Retry. Cancel removes the work folder
  // and ends with no message.
  while (!DownloadVersionFile(site)) {
    if (!site.prompts.Ask(kSiteNotAvailable, "Site Not Available", Icon::None,
                          Choice::RetryCancel)) {
      RemoveWorkFolder(site);
      if (site.busy) site.busy(false);
      return;
    }
  }
  if (const auto content = TakeVersionFile(site)) {
    const bool available = UpdateAvailable(Installed(site), PublishedVersions(*content));
    if (site.showMessage) {
      site.showMessage(available ? "An update to Tavrin is available\r\n\r\nChoose Get Update from "
                                   "the Help menu to download the latest version of Tavrin."
                                 : "You have the current version of Tavrin.");
    }
  } else {
    // This is shown when the downloaded file cannot be read or is over versionFileLimits.maxBytes.
    site.prompts.MessageBox("There has been an error contacting the update site.", "Error",
                            Icon::Error);
  }
  if (site.busy) site.busy(false);
}

void AutomaticCheck(UpdateSite& site, bool administratorLoggedIn,
                    const std::function<void()>& stopForGood) {
  // The administrator first: the lock screen (nobody logged in) never starts a network step.
  if (!administratorLoggedIn) return;
  // The windows go on while the network is used, the next tick included: it must not start a
  // second check meanwhile.
  static bool checking = false;
  if (checking) return;
  checking = true;
  struct Done {
    // The destructor clears the flag on every return below, the early ones included.
    ~Done() { checking = false; }
  } done;
  // When offline, the check ends silently. stopForGood runs only once the site is reachable,
  // before the download, and even if the download then fails.
  if (!Online(site)) return;
  if (stopForGood) stopForGood();
  if (site.busy) site.busy(true);
  (void)MakePrivateFolder(WorkFolder(site));
  // Unlike CheckForUpdate, a failed download is not retried and shows nothing.
  if (!DownloadVersionFile(site)) {
    RemoveWorkFolder(site);
    if (site.busy) site.busy(false);
    return;
  }
  const auto content = TakeVersionFile(site);
  // Only an available update shows a message. An unreadable file or a current version stays
  // silent.
  if (content && UpdateAvailable(Installed(site), PublishedVersions(*content)) &&
      site.showMessage) {
    site.showMessage(
        "An update to Tavrin is available\r\n\r\nChoose Get Latest Update from the Administrator "
        "menu to download the latest version of Tavrin.");
  }
  if (site.busy) site.busy(false);
}

GetUpdateOutcome GetLatestUpdate(UpdateSite& site, const DownloadProgress& progress,
                                 const std::function<void()>& handOver) {
  // A system-wide installation is updated by the package manager; nothing is downloaded.
  if (::access(site.programsFolder.c_str(), W_OK) != 0) {
    site.prompts.MessageBox(kManagedBySystem, "Updating Tavrin", Icon::Information);
    return GetUpdateOutcome::ManagedBySystem;
  }
  if (!site.prompts.Ask("Tavrin will now contact the Internet and download the lastest version "
                        "of Tavrin.\r\n\r\nThis could take several minutes depending on the "
                        "speed of your connection.",
                        "Updating Tavrin", Icon::None, Choice::OkCancel)) {
    return GetUpdateOutcome::Cancelled;
  }
  if (site.busy) site.busy(true);
  (void)MakePrivateFolder(WorkFolder(site));
  // The package download is retried until it succeeds or the user cancels.
  for (;;) {
    if (Download(site, "tavrin/tv.upd", WorkFolder(site) + "/" + kPackageName, site.packageLimits,
                 progress)) {
      break;
    }
    if (!site.prompts.Ask(kCannotDownload, "Unable to Download File", Icon::None,
                          Choice::RetryCancel)) {
      if (site.busy) site.busy(false);
      return GetUpdateOutcome::Cancelled;
    }
  }
  if (site.busy) site.busy(false);
  // tv.upd is still in the work folder when handOver runs, and nothing here verifies it.
  if (handOver) handOver();
  return GetUpdateOutcome::HandedOver;
}

}  // namespace tavrin::update
