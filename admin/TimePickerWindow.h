// frmTimePicker, and the time boxes that open it: the schedule editor's and the date
// adjustment's start and end boxes.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <vector>

#include "admin/AdminWindow.h"

class QLineEdit;

namespace tavrin::admin {

// The picker, modal: hour, minutes and half of the day, preset to 01:00 AM each time it opens.
// It ends only with Select Time, which sets PickedTime.
void RunTimePickerWindow(AdminContext& context);

// The time boxes of one window. A click in a box (and in a picker-only box any key, which is
// never typed) opens the picker, and the box takes the picked time as "HH:MM AM/PM". A box that
// loses the focus to another part of its window runs the leave check; a refused box takes the
// focus back.
class TimeBoxes final : public QObject {
 public:
  explicit TimeBoxes(AdminContext& context) : context_(context) {}
  void Add(QLineEdit* box, bool startBox, bool pickerOnly);
  // Runs `act` without leave checks (a sweep that moves the focus itself).
  void Quietly(const std::function<void()>& act);
  // Before a button acts: the leave check of a box that has just lost the focus to it (a mouse
  // click); false when it was refused.
  bool CheckLeft();
  // The same, and also the leave check of the box that has the focus (a button reached by its
  // access key takes none).
  bool CheckLeftAndFocused();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Kind {
    bool startBox;
    bool pickerOnly;
  };
  bool Leave(QLineEdit* box);
  void Pick(QLineEdit* box);
  AdminContext& context_;
  std::map<QObject*, Kind> boxes_;
  // The boxes that lost the focus, in turn; their leave checks run once the focus change is over.
  std::vector<QLineEdit*> left_;
  bool quiet_ = false;
};

}  // namespace tavrin::admin
