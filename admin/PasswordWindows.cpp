/*
 * Builds the two password windows. The change-password window gathers three masked boxes into a
 * PasswordForm and hands it to ChangeOwnPassword, closing only on success. The admin-password
 * window is a staged prompt: MasterPasswordStages supplies the opening text, then answers each
 * Enter either with the next prompt or with no value when it is finished. Both windows let the
 * caller inspect them through `built` before they are shown.
 */
#include "admin/PasswordWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "admin/AdminWindow.h"
#include "admin/Passwords.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

namespace {

using platform::Twips;

// A password box that shows "*" for each character.
QLineEdit* MaskedBox(QDialog& dialog, const char* name, QRect where) {
  // The box is parented to the dialog, so the dialog owns and deletes it.
  auto* box = new QLineEdit(&dialog);
  box->setObjectName(name);
  MaskWithStars(*box);
  box->setGeometry(where);
  return box;
}

}  // namespace

void RunChangePasswordWindow(platform::Prompts& prompts, store::Store& store,
                             std::int16_t userNumber, const std::function<void(QDialog&)>& built) {
  QDialog dialog;
  dialog.setObjectName("frmChangePassword");
  dialog.setWindowTitle("Change User Password");
  // A sizeable frame with minimise and maximise boxes.
  dialog.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  dialog.resize(Twips(6180), Twips(3765));
  dialog.setFont(platform::TimesBold(12));
  platform::CentreOnScreen(dialog);
  const int w = Twips(6180);
  struct Row {
    const char* name;
    const char* label;
  };
  const Row rows[] = {{"txtCurrentPassword", "Current Password:"},
                      {"txtNewPassword", "New Password:"},
                      {"txtConfirmPassword", "Confirm New Password:"}};
  QLineEdit* boxes[3] = {};
  // Rows are 40 pixels apart (y = 16, 56, 96); each label is 196 pixels wide, and its box starts
  // just to the right of it.
  for (int row = 0; row < 3; ++row) {
    auto* label = new QLabel(rows[row].label, &dialog);
    label->setGeometry(12, 16 + row * 40, 196, 28);
    boxes[row] = MaskedBox(dialog, rows[row].name, QRect(212, 16 + row * 40, w - 224, 28));
  }
  QPushButton* change = ColouredButton(dialog, "cmdChangePassword", "&Change Password",
                                       QColor(0x00, 0xC0, 0x00), QRect(12, 150, 190, 36));
  QPushButton* cancel = ColouredButton(dialog, "cmdCancel", "C&ancel", QColor(0xFF, 0x80, 0x80),
                                       QRect(w - 142, 150, 130, 36));
  // Change is the default, so Enter triggers it; Esc rejects the dialog, which has the same effect
  // as Cancel.
  change->setDefault(true);  // Enter; Esc rejects the dialog: Cancel
  QObject::connect(change, &QPushButton::clicked, &dialog, [&] {
    const PasswordForm form{boxes[0]->text().toStdString(), boxes[1]->text().toStdString(),
                            boxes[2]->text().toStdString()};
    // BusyPointer lets the password logic show the wait cursor over this window while it works. A
    // false result keeps the window open so the boxes can be corrected.
    if (ChangeOwnPassword(prompts, store, userNumber, form, BusyPointer(dialog))) dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (built) built(dialog);
  dialog.exec();
}

void RunAdminPasswordWindow(platform::Prompts& prompts,
                            const store::MasterPasswordAccess& masterPassword,
                            const std::function<void(QDialog&)>& built) {
  // As a NoCancelDialog, Esc is ignored, so only the stages can end this window.
  NoCancelDialog dialog;
  ShapeWindow(dialog, "frmAdminPassword", "Admin Password", 4680, 3195);
  const int w = Twips(4680), h = Twips(3195);
  auto* prompt = new QLabel(&dialog);
  prompt->setObjectName("Label1");
  prompt->setAlignment(Qt::AlignCenter);
  prompt->setWordWrap(true);
  prompt->setGeometry(12, 16, w - 24, 56);
  QLineEdit* box = MaskedBox(dialog, "txtPassword", QRect(24, 84, w - 48, 28));
  auto* enter = new QPushButton("&Enter", &dialog);
  enter->setObjectName("cmdEnter");
  enter->setDefault(true);
  enter->setGeometry((w - 120) / 2, h - 60, 120, 36);
  MasterPasswordStages stages(prompts, masterPassword);
  QObject::connect(enter, &QPushButton::clicked, &dialog, [&] {
    // A returned text is the next prompt to show; no value means the stages are finished, and the
    // window closes.
    const auto next = stages.Enter(box->text().toStdString());
    if (!next) {
      dialog.accept();
      return;
    }
    prompt->setText(QString::fromStdString(*next));
    // The box is cleared and refocused for the next stage's answer.
    box->clear();
    box->setFocus();
  });
  // The label starts empty and gets its first prompt here, before the window is shown to `built`
  // or to the user.
  prompt->setText(QString::fromStdString(stages.Open()));
  if (built) built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin
