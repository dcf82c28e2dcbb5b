// The master admin password of one machine, kept in admin.dll in the program folder as one
// record-file value: the password encrypted under the settings key, in hexadecimal.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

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

}  // namespace tavrin::store
