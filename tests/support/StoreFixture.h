// A store on real files in a temp folder, with virtual time and a file port that can be told
// to fail, for tests of the store operations and of the retry timelines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cipher/Rijndael.h"
#include "platform/sim/SimLoop.h"
#include "store/DataFiles.h"
#include "store/FileStore.h"
#include "tests/support/DataFolder.h"
#include "tests/support/TempFolder.h"

namespace tavrin::testing {

// Passes every call to the real files unless `fault` returns an error for it first. `step` is
// "read", "replace", "append" or "lock".
class FaultyFiles final : public store::DataFiles {
 public:
  std::function<std::error_code(const std::string& step, const std::string& path)> fault;
  int calls = 0;

  std::error_code Read(const std::string& path, std::string& content) override {
    if (auto ec = Fault("read", path)) return ec;
    return real_.Read(path, content);
  }
  std::error_code Replace(const std::string& path, std::string_view content) override {
    if (auto ec = Fault("replace", path)) return ec;
    return real_.Replace(path, content);
  }
  std::error_code Append(const std::string& path, std::string_view rows,
                         std::uint64_t& size) override {
    if (auto ec = Fault("append", path)) return ec;
    return real_.Append(path, rows, size);
  }
  std::error_code Lock(const std::string& path) override {
    if (auto ec = Fault("lock", path)) return ec;
    return real_.Lock(path);
  }
  void Unlock(const std::string& path) override { real_.Unlock(path); }

 private:
  std::error_code Fault(const std::string& step, const std::string& path) {
    ++calls;
    return fault ? fault(step, path) : std::error_code{};
  }
  store::PosixDataFiles real_;
};

inline platform::LocalDateTime At(int year, int month, int day, int hour = 10, int minute = 0,
                                  int second = 0) {
  platform::LocalDateTime t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  return t;
}

struct StoreFixture {
  explicit StoreFixture(platform::LocalDateTime start = At(2026, 12, 12))
      : loop(start),
        store(store::DataPaths::In(dir.Folder()), "7", cipher, files,
              store::RetryHooks{&loop, &loop, dir.File("retrytimer.txt"),
                                [this](const store::DatabaseLoss& loss) {
                                  ++lostCalls;
                                  losses.push_back(loss);
                                  if (onLost) onLost(loss);
                                },
                                [this] { ++closedMessages; },
                                [this](const std::string& path) {
                                  if (onWritten) onWritten(path);
                                },
                                [this](const std::string& line) { reports.push_back(line); }}) {
    CreateEmptyDataFiles(dir);
  }

  TempFolder dir;
  platform::SimLoop loop;
  FaultyFiles files;
  cipher::clsRijndael cipher;
  int lostCalls = 0;
  std::vector<store::DatabaseLoss> losses;
  std::vector<std::string> reports;  // what the store said on standard error
  int closedMessages = 0;
  std::function<void(const store::DatabaseLoss&)> onLost;
  std::function<void(const std::string&)> onWritten;
  store::FileStore store;
};

}  // namespace tavrin::testing
