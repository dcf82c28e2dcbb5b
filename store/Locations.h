// Where the files are: the program folder (per machine), the database folder (possibly shared
// by several workstations) and the paths of the seven data files. Folder texts always end in
// "/", and a file's path is the folder text followed directly by its name.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrin::store {

namespace files {
// Data files, in the database folder.
inline constexpr const char* kUsers = "users.dat";
inline constexpr const char* kCount = "count.dat";
inline constexpr const char* kAccrued = "ac.dat";
inline constexpr const char* kSchedules = "sch.dat";
inline constexpr const char* kLimits = "tl.dat";
inline constexpr const char* kExtra = "et.dat";
inline constexpr const char* kAdjustments = "at.dat";
// Per-machine files, in the program folder.
inline constexpr const char* kDatabasePath = "dbp.dll";
inline constexpr const char* kRunAtStartup = "su.dll";
inline constexpr const char* kSystemOptions = "so.dll";
inline constexpr const char* kPreventedUsers = "pl.dll";
inline constexpr const char* kUsageLog = "ul.dll";
inline constexpr const char* kMasterPassword = "admin.dll";
inline constexpr const char* kRetryLog = "retrytimer.txt";
inline constexpr const char* kMachineSettings = "tavrin.conf";
}  // namespace files

// Environment variable that, when set, replaces the executable's folder as the program folder.
inline constexpr const char* kProgramFolderVariable = "TAVRIN_PROGRAM_FOLDER";

// The installed mode: the package puts this file (owned by root, like the folder) beside the
// programs. Its programs then reach the data only through the store service, whose state folder
// is kInstalledStateFolder; nothing in the environment changes that.
inline constexpr const char* kInstalledMarker = "installed-mode";
inline constexpr const char* kInstalledStateFolder = "/var/lib/tavrin/";
bool IsInstalled(const std::string& programsFolder);

std::string WithTrailingSlash(std::string folder);

// The program folder: in the installed mode the service's state folder; else
// $TAVRIN_PROGRAM_FOLDER when set and not empty, else the folder of the running executable.
std::string ResolveProgramFolder();

struct DataPaths {
  std::string users, count, accrued, schedules, limits, extra, adjustments;
  static DataPaths In(const std::string& folder);
  // Creates the data files that are missing, empty; existing ones are not touched. Returns the
  // files created, or the error of the first that could not be.
  std::error_code CreateMissing(std::vector<std::string>& created) const;
};

// The folders the data files lie in, in the order of the files, each with the names of its
// files.
using FolderFiles = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Where the data files are, as Set Database Path shows it.
struct DatabaseFolders {
  std::string recorded;  // what dbp.dll holds
  DataPaths paths;
  FolderFiles byFolder;
};

class Locations {
 public:
  // Where the per-machine files live (tavrin.conf, dbp.dll, so.dll, …).
  std::string ProgramFolder;
  // Where the programs and the files delivered beside them live (Tavrin, tvsvc, Patchwell, the
  // two .reg files, license.txt): always the running executable's folder. The same as the
  // program folder unless TAVRIN_PROGRAM_FOLDER names another.
  std::string ProgramsFolder;
  std::string DatabaseFolder;
  std::string RecordedDatabaseFolder;  // what dbp.dll holds, whether or not the folder exists
  DataPaths paths;

  // Startup's resolution: the last value of dbp.dll when it names an existing folder, else the
  // program folder. Never fails; a missing or unreadable dbp.dll means the program folder.
  static Locations Resolve(const std::string& programFolder);

  // Points the data files back at the program folder and records that in dbp.dll. Nothing
  // changes when dbp.dll cannot be written; the error is returned.
  std::error_code WriteDatabasePath();

  // Set Database Path: `folder` (empty: the root) with a final "/" is recorded in dbp.dll. When
  // it holds users.dat, each data file that lies there is used from it and each other keeps its
  // present path; else every data file goes back to the program folder. Nothing changes when
  // dbp.dll cannot be written; the error is returned.
  std::error_code SetDatabaseFolder(std::string folder);
  FolderFiles FilesByFolder() const;

  std::string ProgramFile(const char* name) const { return ProgramFolder + name; }

  // The machine's very first start: no dbp.dll names a data folder and the program folder
  // holds no data file yet.
  bool IsFirstStart() const;
};

}  // namespace tavrin::store
