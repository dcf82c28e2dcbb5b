/*
 * Qt's modal message and input boxes behind the prompts port. Each box runs its own `exec()` loop
 * and blocks until it is answered. `CloseModalWindows` is what ends such boxes from elsewhere, one
 * modal window at a time.
 */
#include "platform/qt/QtPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace tavrin::platform {

namespace {

// Shows one message box and returns the `StandardButton` that ended it. An empty title becomes
// "Tavrin", and `Icon::None` leaves the box without an icon.
int RunBox(const std::string& text, const std::string& title, Icon icon,
           QMessageBox::StandardButtons buttons) {
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(title.empty() ? "Tavrin" : title));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::None: break;
  }
  box.setStandardButtons(buttons);
  return box.exec();
}

}  // namespace

void QtPrompts::MessageBox(const std::string& text, const std::string& title, Icon icon) {
  RunBox(text, title, icon, QMessageBox::Ok);
}

// True only for the affirmative button of the chosen pair: Ok, Retry or Yes.
bool QtPrompts::Ask(const std::string& text, const std::string& title, Icon icon, Choice choice) {
  switch (choice) {
    case Choice::OkCancel:
      return RunBox(text, title, icon, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    case Choice::RetryCancel:
      return RunBox(text, title, icon, QMessageBox::Retry | QMessageBox::Cancel) ==
             QMessageBox::Retry;
    // YesNo, and any value the switch does not name, ends up in the Yes/No box below.
    case Choice::YesNo: break;
  }
  return RunBox(text, title, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// `std::nullopt` means the box was not accepted. An accepted empty field gives an empty string,
// not `nullopt`.
std::optional<std::string> QtPrompts::InputBox(const std::string& prompt, const std::string& title,
                                               bool secret) {
  QInputDialog box;
  box.setWindowTitle(QString::fromStdString(title.empty() ? "Tavrin" : title));
  box.setLabelText(QString::fromStdString(prompt));
  // Password mode echoes masked characters instead of the typed text, for secret entries.
  box.setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  return box.textValue().toStdString();
}

void QtPrompts::Beep() {
  QApplication::beep();
}

void QtPrompts::CloseModalWindows() {
  // A dialog that refuses to close is left after a few tries rather than looping forever.
  for (int tries = 0; tries < 16; ++tries) {
    // Only the topmost modal window is handled on each pass. The next one is looked up afresh, so
    // nested dialogs close from the inside out.
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      // Rejecting makes the dialog's `exec()` return `Rejected`, as a Cancel would.
      dialog->reject();
    } else {
      modal->close();
    }
    // Lets the closed window actually leave before the next modal window is looked up.
    QApplication::processEvents();
  }
}

}  // namespace tavrin::platform
