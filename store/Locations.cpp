/*
 * Works out where the program keeps its state and where the data files live. The program folder
 * comes from an install marker, an environment variable or the executable's folder. The database
 * folder is recorded in a file in the program folder and read back by Resolve. Each data file's
 * path is kept apart in DataPaths, so files may sit in different folders. FilesByFolder groups
 * those paths by folder.
 */
#include "store/Locations.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/posix/FileIo.h"
#include "store/RecordFile.h"

namespace tavrin::store {

std::string WithTrailingSlash(std::string folder) {
  // An empty folder becomes "/", the root.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

namespace {

std::error_code RecordDatabasePath(const std::string& dbp, const std::string& folder) {
  RecordWriter writer;
  try {
    // The writer refuses some folder names by throwing invalid_argument; that becomes an error
    // code, so a bad name is reported and never written.
    writer.Text(folder).EndRow();
  } catch (const std::invalid_argument&) {
    return std::make_error_code(std::errc::invalid_argument);  // a quote in the folder's name
  }
  return writer.Rewrite(dbp);
}

}  // namespace

bool IsInstalled(const std::string& programsFolder) {
  return platform::PathExists(programsFolder + kInstalledMarker);
}

std::string ResolveProgramFolder() {
  // An installed copy always uses the fixed state folder; otherwise a non-empty variable wins over
  // the executable's folder.
  if (IsInstalled(platform::ExecutableFolder())) return kInstalledStateFolder;
  if (const char* overridden = std::getenv(kProgramFolderVariable); overridden && *overridden) {
    return WithTrailingSlash(overridden);
  }
  return platform::ExecutableFolder();
}

DataPaths DataPaths::In(const std::string& folder) {
  return DataPaths{folder + files::kUsers,      folder + files::kCount,  folder + files::kAccrued,
                   folder + files::kSchedules,  folder + files::kLimits, folder + files::kExtra,
                   folder + files::kAdjustments};
}

std::error_code DataPaths::CreateMissing(std::vector<std::string>& created) const {
  for (const std::string* path :
       {&users, &count, &limits, &schedules, &accrued, &extra, &adjustments}) {
    if (platform::PathExists(*path)) continue;
    // Appending nothing creates an empty file. The first failure stops the loop, and created then
    // lists only the files made before it.
    if (auto ec = platform::AppendToFile(*path, "")) return ec;
    created.push_back(*path);
  }
  return {};
}

bool Locations::IsFirstStart() const {
  // A first start is one where neither the recorded database path nor any data file in the program
  // folder exists.
  if (platform::PathExists(ProgramFile(files::kDatabasePath))) return false;
  const DataPaths own = DataPaths::In(ProgramFolder);
  for (const std::string* path : {&own.users, &own.count, &own.limits, &own.schedules, &own.accrued,
                                  &own.extra, &own.adjustments}) {
    if (platform::PathExists(*path)) return false;
  }
  return true;
}

Locations Locations::Resolve(const std::string& programFolder) {
  Locations where;
  where.ProgramFolder = WithTrailingSlash(programFolder);
  where.ProgramsFolder = platform::ExecutableFolder();
  where.DatabaseFolder = where.ProgramFolder;
  const std::string dbp = where.ProgramFile(files::kDatabasePath);
  if (platform::PathExists(dbp)) {
    // RecordedDatabaseFolder keeps what was read even when it is not a folder; only DatabaseFolder
    // falls back to the program folder.
    ReadLastValue(dbp, where.RecordedDatabaseFolder);  // unreadable: the program folder is used
    if (platform::IsFolder(where.RecordedDatabaseFolder)) {
      // A folder recorded without its final "/" would otherwise glue the folder's last name
      // to every file name.
      where.DatabaseFolder = WithTrailingSlash(where.RecordedDatabaseFolder);
    }
  }
  where.paths = DataPaths::In(where.DatabaseFolder);
  return where;
}

std::error_code Locations::WriteDatabasePath() {
  if (auto ec = RecordDatabasePath(ProgramFile(files::kDatabasePath), ProgramFolder)) return ec;
  // Points the record and every path back at the program folder.
  RecordedDatabaseFolder = ProgramFolder;
  DatabaseFolder = ProgramFolder;
  paths = DataPaths::In(DatabaseFolder);
  return {};
}

std::error_code Locations::SetDatabaseFolder(std::string folder) {
  folder = WithTrailingSlash(std::move(folder));
  // The folder is recorded before it is checked.
  if (auto ec = RecordDatabasePath(ProgramFile(files::kDatabasePath), folder)) return ec;
  RecordedDatabaseFolder = folder;
  // A folder without the users file is not used: the record is rewritten to the program folder and
  // all paths go there.
  if (!platform::PathExists(folder + files::kUsers)) return WriteDatabasePath();
  DatabaseFolder = folder;
  const DataPaths there = DataPaths::In(folder);
  paths.users = there.users;
  // The users file always moves. Each other file moves only when it exists in the new folder and
  // otherwise stays at its current path: a folder holding just the users and accrued files moves
  // those two and leaves five where they were.
  for (auto member : {&DataPaths::count, &DataPaths::accrued, &DataPaths::schedules,
                      &DataPaths::limits, &DataPaths::extra, &DataPaths::adjustments}) {
    if (platform::PathExists(there.*member)) paths.*member = there.*member;
  }
  return {};
}

FolderFiles Locations::FilesByFolder() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> folders;
  for (const std::string* path : {&paths.users, &paths.count, &paths.accrued, &paths.schedules,
                                  &paths.limits, &paths.extra, &paths.adjustments}) {
    // A path with no slash gives position 0: folder "" and the whole path as the name.
    const std::size_t slash = path->rfind('/') + 1;
    const std::string folder = path->substr(0, slash);
    auto known = std::find_if(folders.begin(), folders.end(),
                              [&](const auto& entry) { return entry.first == folder; });
    // Folders keep the order in which they are first met, so "/d/u" and "/d/a" give one entry
    // "/d/" with names "u" and "a".
    if (known == folders.end()) known = folders.insert(folders.end(), {folder, {}});
    known->second.push_back(path->substr(slash));
  }
  return folders;
}

}  // namespace tavrin::store
