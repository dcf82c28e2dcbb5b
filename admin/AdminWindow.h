// What the administration windows share: the program-wide state they work on, the shaping of
// their dialogs, their coloured buttons and the key filter of minute boxes.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPushButton>
#include <QRect>
#include <cstdint>
#include <functional>

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Timers.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

class QColor;
class QLineEdit;

namespace tavrin::admin {

struct AdminContext {
  platform::Clock& clock;
  platform::Timers& timers;
  platform::Prompts& prompts;
  store::Store& store;
  store::MachineFiles& machine;
  // Program-wide, kept between uses: the user being edited, the time last chosen in the time
  // picker (minutes since midnight) and the date last chosen in the calendar.
  std::int16_t& selectedUserNumber;
  int& pickedTime;
  store::Date& adjustmentDate;
  // Called with each window just built, before it is shown (the tests look at it there).
  std::function<void(QDialog&)> built;
};

// A fixed, centred dialog without minimise and maximise boxes and without a task-bar entry, of
// the given caption and size, in Times New Roman 12 pt bold.
void ShapeWindow(QDialog& dialog, const char* name, const char* caption, int widthTwips,
                 int heightTwips);

// The busy (hourglass) pointer over `window` while the logic says busy.
std::function<void(bool)> BusyPointer(QWidget& window);

// A password box shows "*" for every character, as every password box of the program does.
void MaskWithStars(QLineEdit& box);

QPushButton* ColouredButton(QDialog& dialog, const char* name, const char* caption,
                            const QColor& colour, const QRect& where);

// A button whose caption breaks into lines where it is wider than the button, its access key
// underlined as on any button. Its height for a width is what the caption needs there.
class WrappingButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSizeHint() const override;  // the longest word on one line
  QSize sizeHint() const override;         // as wide as the longest line allows

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TextFlags() const;
  QSize Margins() const;  // what the frame takes around the caption
};

// A coloured button whose caption wraps.
WrappingButton* ColouredWrappingButton(QDialog& dialog, const char* name, const char* caption,
                                       const QColor& colour, const QRect& where);

// A window without a cancel button: Esc does nothing. (Enter reaches a default button only; the
// buttons of these windows never become default on their own.)
class NoCancelDialog : public QDialog {
 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A window without a control box: Esc or a close request from the window manager do nothing;
// only a choice (`accept`) ends it. Call WithoutCloseButton after shaping it.
class NoControlBoxDialog : public QDialog {
 public:
  void reject() override {}
  void WithoutCloseButton() { setWindowFlag(Qt::WindowCloseButtonHint, false); }
};

// Minute boxes: digits and Backspace only, a beep for anything else that types; entering a box
// selects its value, so that typing replaces it.
class MinuteKeys final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QObject* clicked_ = nullptr;  // a box that a click entered, until that click's release
};

}  // namespace tavrin::admin
