/*
 * Holds the store parts shared by the file-backed calls: the users.dat key text, the Store's
 * construction and probe, today's date, and StoreCall, which wraps one operation. A StoreCall owns
 * a RetryCall and runs its reads and replacements through it. It remembers each file it left
 * locked, and on destruction it unlocks them all and sets the Store's lastResult_. So a lock taken
 * by a read lasts as long as the call object.
 */
#include "store/Store.h"

#include <cerrno>

#include "store/StoreCall.h"

namespace tavrin::store {

std::string UserKey(std::int16_t userNumber) {
  // Negative numbers already carry their sign, so the space gives a positive key the same width as
  // the negative key with the same digits.
  return userNumber < 0 ? std::to_string(userNumber) : " " + std::to_string(userNumber);
}

Store::Store(DataPaths paths, std::string tableKey, cipher::clsRijndael& cipher, DataFiles& files,
             RetryHooks hooks)
    : CurrentUser(&ownCurrentUser_),
      paths_(std::move(paths)),
      tableKey_(std::move(tableKey)),
      cipher_(cipher),
      files_(files),
      hooks_(std::move(hooks)) {}

std::vector<std::error_code> Store::ProbeDataFiles() {
  std::vector<std::error_code> errors;
  // Each file is read once straight through files_, with no retry policy; the content is thrown
  // away and only the error is kept, one per file in this order.
  for (const std::string* path : {&paths_.users, &paths_.accrued, &paths_.schedules, &paths_.limits,
                                  &paths_.extra, &paths_.adjustments}) {
    std::string content;
    errors.push_back(files_.Read(*path, content));
  }
  return errors;
}

Date Store::Today() const {
  // Without a clock hook the system clock is used.
  if (hooks_.clock) return hooks_.clock->Now().Date();
  return platform::SystemClock().Now().Date();
}

StoreCall::StoreCall(Store& store, Operation operation)
    : store_(store), retry_(store.hooks_, operation) {}

StoreCall::~StoreCall() {
  for (const auto& path : locked_) store_.files_.Unlock(path);
  // A call the policy gave up on reports GaveUp whatever result_ holds.
  store_.lastResult_ = retry_.gaveUp() ? CallResult::GaveUp : result_;
}

bool StoreCall::Read(const std::string& path, bool lock, std::string& content,
                     bool missingIsEmpty) {
  DataFiles& files = store_.files_;
  const auto outcome = retry_.Run([&]() -> std::error_code {
    // The lock is taken before the read and let go again when the read fails, so nothing is
    // held while the policy waits for a file that is missing.
    if (lock) {
      if (auto ec = files.Lock(path)) return ec;
    }
    auto ec = files.Read(path, content);
    // With missingIsEmpty, a missing file reads as empty content and succeeds, so it causes
    // neither retries nor a loss.
    if (ec && missingIsEmpty && ec.value() == ENOENT) {
      content.clear();
      ec.clear();
    }
    if (ec && lock) files.Unlock(path);
    return ec;
  });
  if (outcome != RetryCall::Outcome::Done) return false;
  // Only a successful locked read is recorded, since a failed attempt has already let its lock go.
  if (lock) locked_.push_back(path);
  return true;
}

bool StoreCall::Replace(const std::string& path, const std::string& content) {
  return retry_.Run([&] { return store_.files_.Replace(path, content); }) ==
         RetryCall::Outcome::Done;
}

std::string StoreCall::DecryptField(const std::string& hex, const std::string& key) {
  try {
    return store_.cipher_.DecryptString(hex, key, true);
  } catch (const cipher::InvalidHexText&) {
    return {};
  }
}

}  // namespace tavrin::store
