// Every administration window at its own size, with the fonts this machine has: each caption of
// a button, label, check box, option and frame shows whole (nothing cut, wrapped captions within
// their height), a text box shows its text without scrolling, and the window opens centred.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <functional>
#include <string>
#include <vector>

#include "admin/DateAdjustmentWindow.h"
#include "admin/FirstRunWindow.h"
#include "admin/PasswordWindows.h"
#include "admin/PreferencesWindow.h"
#include "admin/ScheduleWindow.h"
#include "admin/TimeLimitsWindow.h"
#include "admin/TimePickerWindow.h"
#include "admin/UserWindows.h"
#include "tests/gui/AdminWindowFixture.h"

namespace tavrin::admin {
namespace {

using Fixture = tavrin::testing::SetupWindowFixture;

std::string Size(QSize size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The captions of `window` that do not show whole, each with what it needs and what it has: cut
// by their own widget, or lying under another captioned widget beside them.
std::vector<std::string> CutCaptions(QDialog& window) {
  std::vector<std::string> cut;
  std::vector<QWidget*> captioned;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Qt's own parts of a composite widget (the calendar's month buttons) are not captions.
    if (!w->isVisibleTo(&window) || w->objectName().startsWith("qt_")) continue;
    QString caption;
    bool fits = true;
    QSize needs;
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
      caption = text->toPlainText();
      fits =
          text->verticalScrollBar()->maximum() == 0 && text->horizontalScrollBar()->maximum() == 0;
    } else {
      if (auto* button = qobject_cast<QAbstractButton*>(w)) caption = button->text();
      if (auto* label = qobject_cast<QLabel*>(w)) caption = label->text();
      if (auto* frame = qobject_cast<QGroupBox*>(w)) caption = frame->title();
      if (caption.isEmpty()) continue;
      if (auto* frame = qobject_cast<QGroupBox*>(w)) {
        needs = QSize(frame->fontMetrics().horizontalAdvance(caption) + 16, 0);
      } else if (w->hasHeightForWidth()) {
        needs = QSize(w->minimumSizeHint().width(), w->heightForWidth(w->width()));
      } else {
        needs = w->sizeHint();
      }
      fits = needs.width() <= w->width() && needs.height() <= w->height();
    }
    if (!fits) {
      cut.push_back(w->objectName().toStdString() + " \"" + caption.toStdString() + "\" needs " +
                    Size(needs) + ", has " + Size(w->size()));
    }
    for (QWidget* other : captioned) {
      if (other->parentWidget() == w->parentWidget() &&
          other->geometry().intersects(w->geometry())) {
        cut.push_back(w->objectName().toStdString() + " \"" + caption.toStdString() +
                      "\" lies over " + other->objectName().toStdString());
      }
    }
    captioned.push_back(w);
  }
  return cut;
}

TEST(WindowCaptionsGui, EveryAdministrationWindowShowsItsCaptionsWholeAndOpensCentred) {
  struct Window {
    const char* name;
    std::function<void(Fixture&)> open;
  };
  const std::vector<Window> windows = {
      {"frmMaintainUsers", [](Fixture& f) { RunUserMaintenanceWindow(f.context); }},
      {"frmAddUser", [](Fixture& f) { RunAddUserWindow(f.context); }},
      {"frmEditUser", [](Fixture& f) { RunEditUserWindow(f.context); }},
      {"frmSelectUser", [](Fixture& f) { RunSelectUserWindow(f.context); }},
      {"frmTimeLimits", [](Fixture& f) { RunTimeLimitsWindow(f.context); }},
      {"frmSchedule", [](Fixture& f) { RunScheduleWindow(f.context); }},
      {"frmTimePicker", [](Fixture& f) { RunTimePickerWindow(f.context); }},
      {"frmCalendar", [](Fixture& f) { RunCalendarWindow(f.context); }},
      {"frmAdjustDate", [](Fixture& f) { RunDateAdjustmentWindow(f.context); }},
      {"frmPreferences", [](Fixture& f) { RunPreferencesWindow(f.setup); }},
      {"frmDatabasePath", [](Fixture& f) { RunDatabasePathWindow(f.setup); }},
      {"frmChangePassword",
       [](Fixture& f) { RunChangePasswordWindow(f.prompts, f.store, f.selected, f.setup.built); }},
      {"frmAdminPassword",
       [](Fixture& f) { RunAdminPasswordWindow(f.prompts, f.master, f.setup.built); }},
      {"frmFirstRun",
       [](Fixture& f) { RunFirstRunWindow(f.prompts, f.store, f.machine, f.setup.built); }},
  };
  for (const Window& window : windows) {
    SCOPED_TRACE(window.name);
    Fixture f;
    f.selected = f.AddUser("Maximilian", "pw", "Admin");
    bool seen = false;
    f.WhenShown([&](QDialog& d) {
      if (d.objectName() == window.name) {
        seen = true;
        EXPECT_EQ(CutCaptions(d), std::vector<std::string>{});
        // Within the frame's margins of the screen's centre.
        const QPoint screen = QApplication::primaryScreen()->geometry().center();
        EXPECT_LE((d.geometry().center() - screen).manhattanLength(), 6)
            << "at " << d.x() << "," << d.y();
      }
      d.done(QDialog::Accepted);
    });
    f.setup.built = f.context.built;
    window.open(f);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace tavrin::admin
