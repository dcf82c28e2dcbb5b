/*
 * Implements the machine-file and master-password interfaces by sending each operation to the
 * store service through ServiceStore::MachineCall. Each reply carries its values in a fixed order,
 * usually with the file operation's error first, and a reply with texts missing or left over
 * becomes protocol_error. The loads update the inherited RunAtStartup, SystemOptions and
 * PreventedUsers only after the reply was read whole.
 */
#include "service/ServiceMachine.h"

namespace tavrin::service {

// A transport failure returns MachineCall's error. Otherwise the reply's one value is the error
// the file operation met, returned only when nothing else follows it.
std::error_code ServiceMachineFiles::Plain(Call call, Fields arguments) const {
  std::error_code error;
  auto values = store_.MachineCall(call, std::move(arguments), error);
  if (!values) return error;
  const std::error_code fileError = values->Error();
  return values->Finished() ? fileError : std::make_error_code(std::errc::protocol_error);
}

// The error and flag are both read before Finished is checked. RunAtStartup keeps its old value
// when the service reported a file error.
std::error_code ServiceMachineFiles::LoadRunAtStartup() {
  std::error_code error;
  auto values = store_.MachineCall(Call::LoadRunAtStartup, Fields(), error);
  if (!values) return error;
  error = values->Error();
  const bool on = values->Flag();
  if (!values->Finished()) return std::make_error_code(std::errc::protocol_error);
  if (!error) RunAtStartup = on;
  return error;
}

std::error_code ServiceMachineFiles::SaveRunAtStartup() const {
  return Plain(Call::SaveRunAtStartup, Fields().Put(RunAtStartup));
}

std::error_code ServiceMachineFiles::LoadSystemOptions() {
  std::error_code error;
  auto values = store_.MachineCall(Call::LoadSystemOptions, Fields(), error);
  // Whether the machine still needs its first run is the service's to say: without its answer
  // the lock comes, never the unlocked setup window.
  if (!values) {
    SystemOptions.FirstRunDone = true;
    return error;
  }
  // The decoded options are applied even alongside a file error; only a transport failure or an
  // unreadable reply forces FirstRunDone.
  error = values->Error();
  const auto options = ReadSystemOptions(*values);
  if (!values->Finished()) {
    SystemOptions.FirstRunDone = true;
    return std::make_error_code(std::errc::protocol_error);
  }
  SystemOptions = options;  // as the file adapter: the service kept what it had on a failure
  return error;
}

std::error_code ServiceMachineFiles::SaveSystemOptions() const {
  Fields arguments;
  Put(arguments, SystemOptions);
  return Plain(Call::SaveSystemOptions, std::move(arguments));
}

// The list is replaced even when error is set; only a transport failure or an unreadable reply
// keeps the old list.
std::error_code ServiceMachineFiles::LoadPreventedUsers() {
  std::error_code error;
  auto values = store_.MachineCall(Call::LoadPreventedUsers, Fields(), error);
  if (!values) return error;
  error = values->Error();
  auto numbers = ReadNumbers(*values);
  if (!values->Finished()) return std::make_error_code(std::errc::protocol_error);
  PreventedUsers = std::move(numbers);
  return error;
}

// Reloads the list whatever the outcome, so PreventedUsers follows the service's copy. The
// reload's own error is dropped and the add's error is returned.
std::error_code ServiceMachineFiles::AddPreventedUser(std::int16_t number) {
  const auto error = Plain(Call::AddPreventedUser, Fields().Put(number));
  (void)LoadPreventedUsers();
  return error;
}

std::error_code ServiceMachineFiles::RemovePreventedUser(std::int16_t number) {
  const auto error = Plain(Call::RemovePreventedUser, Fields().Put(number));
  (void)LoadPreventedUsers();
  return error;
}

std::error_code ServiceMachineFiles::SavePreventedUsers() const {
  Fields arguments;
  Put(arguments, PreventedUsers);
  return Plain(Call::SavePreventedUsers, std::move(arguments));
}

// Any transport failure or unreadable reply gives Unknown, which is also the upper bound of the
// read.
store::MasterPasswordAccess::State ServiceMasterPassword::Read() const {
  std::error_code error;
  auto values = store_.MachineCall(Call::MasterPasswordState, Fields(), error);
  if (!values) return State::Unknown;
  const auto state = static_cast<State>(values->Whole(0, static_cast<int>(State::Unknown)));
  return values->Finished() ? state : State::Unknown;
}

// Any transport or read failure counts as no match. A true flag counts only when the reply was
// read whole.
bool ServiceMasterPassword::Matches(std::string_view entry) const {
  std::error_code error;
  auto values =
      store_.MachineCall(Call::MasterPasswordMatches, Fields().Put(std::string(entry)), error);
  if (!values) return false;
  const bool matches = values->Flag();
  return values->Finished() && matches;
}

std::error_code ServiceMasterPassword::Change(std::string_view current,
                                              std::string_view next) const {
  std::error_code error;
  auto values = store_.MachineCall(
      Call::ChangeMasterPassword, Fields().Put(std::string(current)).Put(std::string(next)), error);
  if (!values) return error;
  const std::error_code fileError = values->Error();
  return values->Finished() ? fileError : std::make_error_code(std::errc::protocol_error);
}

// Returns nothing on a transport failure or on a reply that is not read whole, so a caller never
// mistakes defaults for the service's settings.
std::optional<store::MachineSettings> SessionSettings(ServiceStore& store) {
  std::error_code error;
  auto values = store.MachineCall(Call::SessionSettings, Fields(), error);
  if (!values) return std::nullopt;
  auto settings = ReadSessionSettings(*values);
  if (!values->Finished()) return std::nullopt;
  return settings;
}

}  // namespace tavrin::service
