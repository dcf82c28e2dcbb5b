// Patchwell's work: the downloaded package verified and unpacked in the private work folder, the
// three programs put in place, and the work folder removed. A failure at any step leaves the old
// version in place, and it starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin::update {

// The work folder in the program folder: where Tavrin downloads tv.upd and Patchwell unpacks it.
inline constexpr const char* kWorkFolder = "tvtemp";
inline constexpr const char* kPackageName = "tv.upd";

// Lets the tests fail a step: called with each step's name ("copy Tavrin", "keep tvsvc",
// "rename Patchwell", ...) before it runs; an error fails the step.
using StepFault = std::function<std::error_code(std::string_view step)>;

// Creates `folder` afresh, owner-only: whatever stood at its name (a folder, a file, a link) is
// removed first, without following links.
std::error_code MakePrivateFolder(const std::string& folder);
// True when `folder` is a real folder (not a link), owned by this account and closed to others.
bool IsPrivateFolder(const std::string& folder);

// Puts the unpacked programs of `unpacked` in place in `programs`: Tavrin and tvsvc over the
// installed ones, Patchwell as the pending copy Patchwell.dll. Each is written beside its target
// and renamed over it; the old programs are kept until the last rename and put back when a step
// fails.
std::error_code InstallPrograms(const std::string& unpacked, const std::string& programs,
                                std::string& why, const StepFault& fault = {});

struct UpdateOutcome {
  bool hadPackage = false;  // a work folder with a package was found
  bool installed = false;
  std::string why;  // when a package was found but not installed
};

// Steps 3 of Patchwell: when the work folder holds a package, verify it against `publicKey`
// (nothing else), unpack and install it; one more run after `pause` when the first fails. The
// work folder is removed afterwards, whatever happened.
UpdateOutcome RunUpdate(const std::string& programsFolder, const std::string& programFolder,
                        std::string_view publicKey, const std::function<void()>& pause,
                        const StepFault& fault = {});

}  // namespace tavrin::update
