/*
 * Builds the fixed first-run window: a framed red prompt and one Continue button that runs
 * FirstRunContinue. Once the setup returns, the window closes, whatever the setup's outcome.
 */
#include "admin/FirstRunWindow.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "admin/FirstRun.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

using platform::TimesBold;
using platform::Twips;

void RunFirstRunWindow(platform::Prompts& prompts, store::Store& store,
                       store::MachineFiles& machine, const std::function<void(QDialog&)>& built) {
  QDialog dialog;
  // Centred by its own position, which a window manager keeps (one it would place itself).
  platform::FixedDialog(dialog, "frmFirstRun", "First Run", QSize(Twips(6030), Twips(3240)));
  auto* label = new QLabel(kFirstRunPrompt, &dialog);
  label->setFrameShape(QFrame::Box);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(TimesBold(11.25));
  label->setStyleSheet("color: #C00000;");
  // The label fills the client area except for a 12-pixel border and a strip at the bottom for the
  // button.
  label->setGeometry(12, 12, Twips(6030) - 24, Twips(3240) - 70);
  auto* go = new QPushButton("&Continue", &dialog);
  go->setObjectName("cmdExit");
  go->setFont(TimesBold(12));
  go->setDefault(true);
  go->setGeometry((Twips(6030) - 110) / 2, Twips(3240) - 48, 110, 32);
  // The window is accepted even when the setup made no account. The flag the setup sets or leaves
  // clear decides whether the window comes back.
  QObject::connect(go, &QPushButton::clicked, &dialog, [&] {
    FirstRunContinue(prompts, store, machine);
    dialog.accept();
  });
  if (built) built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin
