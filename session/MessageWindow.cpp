/*
 * Each message gets a new modal dialog that Run builds on its own stack and blocks on in exec
 * until OK, Esc or Close ends it. open_ is a QPointer, so it turns null once Run returns and the
 * dialog is destroyed, which makes IsOpen false.
 */
#include "session/MessageWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "platform/qt/Look.h"

namespace tavrin::session {

using platform::TimesBold;
using platform::Twips;

void MessageWindow::Run(const std::string& text) {
  QDialog dialog;
  dialog.setObjectName("frmMessage");
  dialog.setWindowTitle("Tavrin Message");
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowStaysOnTopHint);
  dialog.setFixedSize(Twips(7380), Twips(5040));
  dialog.setFont(TimesBold(12));
  auto* label = new QLabel(platform::Shown(text), &dialog);
  label->setObjectName("lblMessage");
  label->setGeometry((Twips(7380) - Twips(6855)) / 2, 16, Twips(6855), Twips(3255));
  label->setFrameShape(QFrame::Box);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet("color: #000080;");
  auto* ok = new QPushButton("&OK", &dialog);
  ok->setObjectName("cmdExit");
  ok->setDefault(true);  // Enter; Esc rejects the dialog as well
  ok->setGeometry((Twips(7380) - 100) / 2, Twips(3255) + 28, 100, 30);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Set before exec, so Close called from a timer during the dialog's event loop reaches this
  // dialog.
  open_ = &dialog;
  QApplication::beep();
  dialog.exec();
}

void MessageWindow::Close() {
  // Rejecting ends exec, so the blocked Run returns to its caller.
  if (open_) open_->reject();
  open_ = nullptr;
}

}  // namespace tavrin::session
