// Patchwell's work: the downloaded package verified and unpacked in the private work folder, the
// three programs put in place, and the work folder removed. A failure at any step leaves the old
// version in place, and it starts.
#pragma once

#include <array>
#include <functional>
#include <optional>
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

// The switch journal in the programs' folder. It is written (through a side file, synced) once
// every new program lies complete beside its target and every old one is kept under a second
// name, and before the first rename; it is removed when the switch is over. Its presence means
// an interrupted switch, which the next start of any of the programs completes or undoes.
inline constexpr const char* kJournalName = "Patchwell.jnl";

// The programs the switch replaces, in the order of the renames (names in the programs' folder).
inline constexpr std::array<const char*, 3> kSwitchTargets = {"Tavrin", "tvsvc", "Patchwell.dll"};

struct Journal {
  // Set when an interrupted switch is being undone: a second interruption goes on undoing it.
  bool back = false;
  struct Target {
    bool hadOld = false;  // an old program stood at the name (and is kept as NAME.old)
    std::string hash;     // the new program's BLAKE2b-256, lowercase hexadecimal
    bool operator==(const Target&) const = default;
  };
  std::array<Target, kSwitchTargets.size()> targets;
  bool operator==(const Journal&) const = default;
};
std::string FormatJournal(const Journal& journal);
// Takes only the exact form FormatJournal writes: the targets are always the three fixed names,
// so nothing in the file can name another path.
std::optional<Journal> ParseJournal(std::string_view text);

// Puts the unpacked programs of `unpacked` in place in `programs`: Tavrin and tvsvc over the
// installed ones, Patchwell as the pending copy Patchwell.dll. Each is written beside its target,
// the old ones are kept under a second name, the journal is written, and each new program is
// renamed over its target; a failed step puts the old ones back. The folder is locked for the
// whole switch, and an earlier interrupted switch is completed or undone first.
std::error_code InstallPrograms(const std::string& unpacked, const std::string& programs,
                                std::string& why, const StepFault& fault = {});

enum class Recovery {
  Nothing,        // no interrupted switch
  Busy,           // another process holds the folder: an installation is running
  Cleaned,        // interrupted before its journal: the side files removed, the old set kept
  RolledForward,  // the new set completed from the journal
  RolledBack,     // the old set put back (a new program missing or damaged)
  NotOwner,       // the folder is another account's: left for a start by that account
  Stuck,          // neither possible (a damaged journal, files missing): left as it is
};
struct RecoveryOutcome {
  Recovery what = Recovery::Nothing;
  std::string note;  // for the program's error output; empty when there is nothing to say
};

// Called at the start of every program with its own folder: when a switch there was interrupted
// (a journal, or side files of the programs), it is completed when every new program is in place
// or complete beside its target, and undone otherwise, so that the folder holds wholly the old
// set or wholly the new one, and no side file. Only the folder's owner repairs it. Each step can
// be repeated, so a start that is itself interrupted leaves work the next one finishes.
RecoveryOutcome RecoverInterruptedInstall(const std::string& programs, const StepFault& fault = {});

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
