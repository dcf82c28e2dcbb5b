// The master admin password of one machine, kept in admin.dll in the program folder as one
// record-file value: the password encrypted under the settings key, in hexadecimal.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cipher/Rijndael.h"

namespace tavrin::store {

std::string EncryptSetting(cipher::clsRijndael& cipher, std::string_view settingsKey,
                           std::string_view text);
// Throws cipher::InvalidHexText for a value that is not hexadecimal.
std::string DecryptSetting(cipher::clsRijndael& cipher, std::string_view settingsKey,
                           std::string_view hex);

struct MasterPassword {
  enum class State { NotSet, Set, Damaged, Unreadable };
  State state = State::NotSet;
  std::string password;  // when Set; empty text when the file holds no value
  std::error_code io;    // when Unreadable
};

// A missing admin.dll means no master password; the last value of the file counts.
MasterPassword ReadMasterPassword(const std::string& programFolder, cipher::clsRijndael& cipher,
                                  std::string_view settingsKey);

std::error_code WriteMasterPassword(const std::string& programFolder, cipher::clsRijndael& cipher,
                                    std::string_view settingsKey, std::string_view password);

// One machine's master admin password as the administration windows use it: they learn whether
// one is set and whether an entry matches it, never the password itself. A port: the file itself
// (MasterPasswordFile), or the store service that owns it in the installed mode.
class MasterPasswordAccess {
 public:
  virtual ~MasterPasswordAccess() = default;
  // Missing: no admin.dll. Empty: admin.dll holds no value, or an empty password. Set: a
  // password. Unknown: the file cannot be read or decrypted; no entry matches it.
  enum class State { Missing, Empty, Set, Unknown };
  virtual State Read() const = 0;
  // True only when a password is set and `entry` is exactly it.
  virtual bool Matches(std::string_view entry) const = 0;
  // Replaces the password with `next` when `current` matches the one set (any `current` when
  // none is); refused (EACCES) otherwise, or when the file cannot be known.
  virtual std::error_code Change(std::string_view current, std::string_view next) const = 0;
};

class MasterPasswordFile final : public MasterPasswordAccess {
 public:
  MasterPasswordFile(std::string programFolder, cipher::clsRijndael& cipher,
                     std::string settingsKey)
      : folder_(std::move(programFolder)), cipher_(cipher), key_(std::move(settingsKey)) {}
  State Read() const override;
  bool Matches(std::string_view entry) const override;
  std::error_code Change(std::string_view current, std::string_view next) const override;

 private:
  std::string folder_;
  cipher::clsRijndael& cipher_;
  std::string key_;
};

}  // namespace tavrin::store
