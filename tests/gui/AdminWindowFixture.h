// The administration windows on the offscreen platform, with the session's fixture behind them:
// a store on real files, virtual time and recording prompts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "admin/AdminWindow.h"
#include "admin/PreferencesWindow.h"
#include "store/MasterPassword.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::testing {

struct AdminWindowFixture : SessionFixture {
  std::int16_t selected = 0;
  int pickedTime = 0;
  store::Date adjustmentDate{};
  admin::AdminContext context{loop,     loop,       prompts,        store, machine,
                              selected, pickedTime, adjustmentDate, {}};
  // Runs `act` on each window once it shows. A window whose act stopped at a failed assertion
  // is closed, so that the test ends.
  void WhenShown(std::function<void(QDialog&)> act) {
    context.built = [act](QDialog& dialog) {
      QTimer::singleShot(0, &dialog, [act, &dialog] {
        act(dialog);
        if (::testing::Test::HasFatalFailure() && dialog.isVisible())
          dialog.done(QDialog::Rejected);
      });
    };
  }
  // Runs the act given for a window's name once it shows; a window without one fails the test.
  void WhenShown(std::map<std::string, std::function<void(QDialog&)>> acts) {
    WhenShown([acts](QDialog& dialog) {
      const auto act = acts.find(dialog.objectName().toStdString());
      if (act == acts.end()) {
        ADD_FAILURE() << "unexpected window " << dialog.objectName().toStdString();
        dialog.done(QDialog::Accepted);
        return;
      }
      act->second(dialog);
    });
  }
};

// The fixture of the windows of the machine's setup: Preferences, the database path and the
// password windows.
struct SetupWindowFixture : AdminWindowFixture {
  store::MasterPasswordFile master{dir.Folder(), cipher, "58"};
  std::vector<bool> windowsKey;
  admin::SetupContext setup{prompts,
                            store,
                            machine,
                            where,
                            master,
                            system,
                            [this](bool disable) { windowsKey.push_back(disable); },
                            dir.File("mounts"),
                            false,
                            {}};
  void When(std::map<std::string, std::function<void(QDialog&)>> acts) {
    WhenShown(std::move(acts));
    setup.built = context.built;
  }
};

// A password box that shows "*" for every character.
inline bool Masked(QDialog& d, const char* box) {
  auto* edit = d.findChild<QLineEdit*>(box);
  return edit->echoMode() == QLineEdit::Password &&
         edit->styleSheet().contains("lineedit-password-character: 42");
}

// The widget that Tab (next) or Shift+Tab (before) reaches from `from`.
inline QWidget* Neighbour(QWidget& from, bool next) {
  QWidget* w = &from;
  do {
    w = next ? w->nextInFocusChain() : w->previousInFocusChain();
  } while (w != &from && !((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()));
  return w;
}

// The ways a person enters a box other than the window opening on it; each leaves the keyboard
// focus in the box.
struct WayIn {
  const char* name;
  std::function<void(QLineEdit&)> enter;
};
inline const std::vector<WayIn>& WaysIn() {
  static const std::vector<WayIn> ways = {
      {"Tab",
       [](QLineEdit& box) {
         QWidget* before = Neighbour(box, false);
         before->setFocus();
         QTest::keyClick(before, Qt::Key_Tab);
       }},
      {"Shift+Tab",
       [](QLineEdit& box) {
         QWidget* after = Neighbour(box, true);
         after->setFocus();
         QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
       }},
      {"a click",
       [](QLineEdit& box) {
         Neighbour(box, true)->setFocus();
         QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() / 3, box.height() / 2));
       }},
      {"an access key",
       [](QLineEdit& box) {
         Neighbour(box, true)->setFocus();
         box.setFocus(Qt::ShortcutFocusReason);  // as a label's access key gives it
       }},
  };
  return ways;
}

inline QString ButtonColour(QDialog& dialog, const char* button) {
  return dialog.findChild<QPushButton*>(button)->styleSheet();
}

}  // namespace tavrin::testing
