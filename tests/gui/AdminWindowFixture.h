// The administration windows on the offscreen platform, with the session's fixture behind them:
// a store on real files, virtual time and recording prompts.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "admin/AdminWindow.h"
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

inline QString ButtonColour(QDialog& dialog, const char* button) {
  return dialog.findChild<QPushButton*>(button)->styleSheet();
}

}  // namespace tavrin::testing
