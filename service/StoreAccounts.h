// Account mode's view of the data: the service's own store. Stand and Charge first look whether
// the data files can be read at all, so that a lost database is known at once instead of after
// the retries of every call (which would hold up the whole service); Day and Times, which
// account mode asks right after Stand, rely on that look.
#pragma once

#include <string>

#include "service/AccountMode.h"
#include "store/FileStore.h"

namespace tavrin::service {

class StoreAccounts final : public AccountData {
 public:
  // `machineFolder`: where this machine's own files (the prevented users) are.
  StoreAccounts(store::FileStore& store, std::string machineFolder)
      : store_(store), machineFolder_(std::move(machineFolder)) {}

  Standing Stand(const std::string& name) override;
  rules::Day Day(std::int16_t number, const platform::LocalDateTime& now) override;
  rules::TodaysTimes Times(std::int16_t number, const platform::LocalDateTime& now) override;
  bool Charge(std::int16_t number) override;
  void Log(const std::string& event, const store::UserRecord& user) override;

 private:
  bool Readable();

  store::FileStore& store_;
  std::string machineFolder_;
};

}  // namespace tavrin::service
