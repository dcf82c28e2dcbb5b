/*
 * Stores the master admin password in admin.dll as one encrypted record-file value and serves it
 * through MasterPasswordFile. Read, Matches and Change each call ReadMasterPassword anew, so each
 * answer reflects the file at that moment. An empty settings key makes the password Damaged on
 * reading and refuses every write.
 */
#include "store/MasterPassword.h"

#include <cerrno>

#include "store/Locations.h"
#include "store/RecordFile.h"

namespace tavrin::store {

std::string EncryptSetting(cipher::clsRijndael& cipher, std::string_view settingsKey,
                           std::string_view text) {
  return cipher.EncryptString(text, settingsKey, true);
}

std::string DecryptSetting(cipher::clsRijndael& cipher, std::string_view settingsKey,
                           std::string_view hex) {
  return cipher.DecryptString(hex, settingsKey, true);
}

MasterPassword ReadMasterPassword(const std::string& programFolder, cipher::clsRijndael& cipher,
                                  std::string_view settingsKey) {
  MasterPassword result;
  std::string value;
  if (settingsKey.empty()) {  // tavrin.conf names a damaged key: the password cannot be known
    result.state = MasterPassword::State::Damaged;
    return result;
  }
  // Only ENOENT means no password; any other error is Unreadable, with its code kept for the
  // caller.
  if (const auto ec = ReadLastValue(programFolder + files::kMasterPassword, value)) {
    if (ec.value() != ENOENT) {
      result.state = MasterPassword::State::Unreadable;
      result.io = ec;
    }
    return result;
  }
  try {
    result.password = DecryptSetting(cipher, settingsKey, value);
    result.state = MasterPassword::State::Set;
  } catch (const cipher::InvalidHexText&) {
    result.state = MasterPassword::State::Damaged;
  }
  return result;
}

std::error_code WriteMasterPassword(const std::string& programFolder, cipher::clsRijndael& cipher,
                                    std::string_view settingsKey, std::string_view password) {
  if (settingsKey.empty()) return std::make_error_code(std::errc::invalid_argument);
  RecordWriter writer;
  // Encrypts under the same key that ReadMasterPassword decrypts with, and hands one row holding
  // that text to Rewrite for admin.dll.
  writer.Text(EncryptSetting(cipher, settingsKey, password)).EndRow();
  return writer.Rewrite(programFolder + files::kMasterPassword);
}

MasterPasswordFile::State MasterPasswordFile::Read() const {
  const MasterPassword stored = ReadMasterPassword(folder_, cipher_, key_);
  switch (stored.state) {
    case MasterPassword::State::NotSet: return State::Missing;
    // An empty stored password is reported as Empty, not Set.
    case MasterPassword::State::Set: return stored.password.empty() ? State::Empty : State::Set;
    case MasterPassword::State::Damaged:
    case MasterPassword::State::Unreadable: break;
  }
  return State::Unknown;
}

bool MasterPasswordFile::Matches(std::string_view entry) const {
  const MasterPassword stored = ReadMasterPassword(folder_, cipher_, key_);
  // An empty stored password never matches, so with none set even an empty entry is refused.
  return stored.state == MasterPassword::State::Set && !stored.password.empty() &&
         stored.password == entry;
}

std::error_code MasterPasswordFile::Change(std::string_view current, std::string_view next) const {
  const MasterPassword stored = ReadMasterPassword(folder_, cipher_, key_);
  // Damaged or Unreadable is always refused; with no password or an empty one, any `current` is
  // accepted.
  const bool known =
      stored.state == MasterPassword::State::NotSet || stored.state == MasterPassword::State::Set;
  if (!known || (!stored.password.empty() && stored.password != current)) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return WriteMasterPassword(folder_, cipher_, key_, next);
}

}  // namespace tavrin::store
