#include "update/UpdateCheck.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "update/Install.h"
#include "update/Version.h"

namespace tavrin::update {

namespace {

using platform::Choice;
using platform::Icon;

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

bool DownloadVersionFile(UpdateSite& site) {
  std::string why;
  return !site.baseUrl.empty() && site.downloader.Download(SiteUrl(site.baseUrl, "tavrin/tv.ver"),
                                                           WorkFolder(site) + "/tv.ver", why);
}

// The published versions of the downloaded tv.ver (nothing when it holds no triple); the file
// and the work folder are removed.
VersionTriple PublishedVersions(const UpdateSite& site) {
  std::ifstream file(WorkFolder(site) + "/tv.ver", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  RemoveWorkFolder(site);
  return LastTriple(content).value_or(VersionTriple{});
}

}  // namespace

void CheckForUpdate(UpdateSite& site) {
  if (site.busy) site.busy(true);
  (void)MakePrivateFolder(WorkFolder(site));
  while (!DownloadVersionFile(site)) {
    if (!site.prompts.Ask(kSiteNotAvailable, "Site Not Available", Icon::None,
                          Choice::RetryCancel)) {
      RemoveWorkFolder(site);
      if (site.busy) site.busy(false);
      return;
    }
  }
  if (std::filesystem::exists(WorkFolder(site) + "/tv.ver")) {
    const bool available = UpdateAvailable(Installed(site), PublishedVersions(site));
    if (site.showMessage) {
      site.showMessage(available ? "An update to Tavrin is available\r\n\r\nChoose Get Update from "
                                   "the Help menu to download the latest version of Tavrin."
                                 : "You have the current version of Tavrin.");
    }
  } else {
    site.prompts.MessageBox("There has been an error contacting the update site.", "Error",
                            Icon::Error);
    RemoveWorkFolder(site);
  }
  if (site.busy) site.busy(false);
}

void AutomaticCheck(UpdateSite& site, bool administratorLoggedIn,
                    const std::function<void()>& stopForGood) {
  // The administrator first: the online test may wait for the network, and the lock screen
  // (nobody logged in) must never wait for it.
  if (!administratorLoggedIn) return;
  if (!site.downloader.Online(site.baseUrl)) return;
  if (stopForGood) stopForGood();
  if (site.busy) site.busy(true);
  (void)MakePrivateFolder(WorkFolder(site));
  if (!DownloadVersionFile(site)) {
    RemoveWorkFolder(site);
    if (site.busy) site.busy(false);
    return;
  }
  if (UpdateAvailable(Installed(site), PublishedVersions(site)) && site.showMessage) {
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
  for (;;) {
    std::string why;
    if (!site.baseUrl.empty() &&
        site.downloader.Download(SiteUrl(site.baseUrl, "tavrin/tv.upd"),
                                 WorkFolder(site) + "/" + kPackageName, why, progress)) {
      break;
    }
    if (!site.prompts.Ask(kCannotDownload, "Unable to Download File", Icon::None,
                          Choice::RetryCancel)) {
      if (site.busy) site.busy(false);
      return GetUpdateOutcome::Cancelled;
    }
  }
  if (site.busy) site.busy(false);
  if (handOver) handOver();
  return GetUpdateOutcome::HandedOver;
}

}  // namespace tavrin::update
