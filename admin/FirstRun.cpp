/*
 * Walks the administrator through choosing a username and password, each typed twice, and then
 * asks the store to create the first administrator. The machine's FirstRunDone flag is set when an
 * account is created, or when the store says one already exists. Any other refusal leaves the flag
 * clear, so the setup is offered again.
 */
#include "admin/FirstRun.h"

namespace tavrin::admin {

namespace {

// Asks until the answer is not empty (a cancelled box asks again).
std::string AskUntilGiven(platform::Prompts& prompts, const std::string& prompt,
                          const std::string& title, bool secret) {
  // Cancelling or leaving the box empty just asks again, so the loop ends only with a non-empty
  // answer.
  for (;;) {
    const auto answer = prompts.InputBox(prompt, title, secret);
    if (answer && !answer->empty()) return *answer;
  }
}

}  // namespace

void FirstRunContinue(platform::Prompts& prompts, store::Store& store,
                      store::MachineFiles& machine) {
  std::string username;
  for (;;) {
    username = AskUntilGiven(prompts, "Please enter the Username for your Administrator Account.",
                             "Enter Username", false);
    // A cancelled verification box counts as a mismatch, and both questions are asked again.
    const auto again =
        prompts.InputBox("Please re-enter the Username for your Administrator Account.",
                         "Username Verification", false);
    if (again && *again == username) break;
    prompts.MessageBox(
        "You entered two different Usernames for your Administrator Account!  Please try again.",
        "Invalid Username", platform::Icon::Error);
  }
  std::string password;
  // The password is asked in secret boxes, on the same loop pattern as the username.
  for (;;) {
    password = AskUntilGiven(
        prompts, "Please enter the Password you would like to use for your Administrator Account.",
        "Enter Password", true);
    const auto again = prompts.InputBox(
        "Please re-enter the Password you would like to use for your Administrator Account.",
        "Password Verification", true);
    if (again && *again == password) break;
    prompts.MessageBox(
        "You entered two different Passwords for your Administrator Account!  Please try again.",
        "Invalid Password", platform::Icon::Error);
  }
  using Refusal = store::FirstAdministrator::Refusal;
  const auto made = store.CreateFirstAdministrator(username, password);
  // A number of 0 means no account was made, and the refusal field says why.
  if (made.number == 0) {
    // Not added: nothing claims an account that does not exist, and the message names why.
    if (made.refusal == Refusal::AdministratorExists) {
      // The first run counts as done whenever an administrator already exists, even though this
      // attempt added nothing.
      machine.SystemOptions.FirstRunDone = true;  // over for good: an administrator exists
      prompts.MessageBox(kAdministratorExistsMessage, "Administrator Account Setup",
                         platform::Icon::Information);
    } else {
      // A refusal for not being at the local screen gets its own message; every other refusal
      // shares the generic one.
      prompts.MessageBox(
          made.refusal == Refusal::NotFromHere ? kNotFromHereMessage : kNotCreatedMessage,
          "Administrator Account Setup", platform::Icon::Error);
    }
    return;
  }
  // The store has recorded the setup, so the in-memory flag is brought into line with it.
  machine.SystemOptions.FirstRunDone = true;  // the store wrote it
  // The password is never echoed back; the message only reminds the user that it was typed twice.
  prompts.MessageBox("Your Administrator Username is: " + username +
                         "\r\nYour Administrator Password is: the one you have just typed twice"
                         "\r\n\r\nPlease write this Username & Password combination down.",
                     "Administrator Account Setup", platform::Icon::Information);
}

}  // namespace tavrin::admin
