/*
 * Builds the four modal Qt windows of user maintenance and wires their controls to the logic in
 * UserMaintenance.h. Each Run function creates a dialog, lays out its widgets, connects clicks to
 * SaveNewUser, EditUser, CopyProfileFrom or a UserMaintenance object, hands the finished dialog to
 * context.built when set, and then runs exec. ListView adapts a QListWidget to UserListView,
 * storing each entry's User Number with its item so selections and clicks return a number rather
 * than text. The widgets, forms and logic objects are locals captured by reference, which holds
 * because every dialog runs modally inside the function that owns them.
 */
#include "admin/UserWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "admin/DateAdjustmentWindow.h"
#include "admin/ExtraTime.h"
#include "admin/ScheduleWindow.h"
#include "admin/TimeLimitsWindow.h"
#include "admin/UserMaintenance.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

namespace {

using platform::TimesBold;
using platform::Twips;

// A typed blank is refused with a beep; a pasted one is kept.
class NoBlanks final : public QObject {
 public:
  using QObject::QObject;
  // Only Space key presses are swallowed; returning true keeps the press from reaching the box.
  // Pasting inserts text without a key press, so pasted blanks get through, and all other events
  // pass on to the base filter.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
      QApplication::beep();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// A labelled box: the label at `labelAt`, the box at `boxAt`.
QLineEdit* Field(QDialog& dialog, const char* name, const char* label, QRect labelAt, QRect boxAt,
                 bool secret, QObject* filter) {
  auto* text = new QLabel(label, &dialog);
  text->setGeometry(labelAt);
  auto* box = new QLineEdit(&dialog);
  box->setObjectName(name);
  box->setGeometry(boxAt);
  if (secret) MaskWithStars(*box);
  // The filter object is not parented here; the caller owns it and shares it between both boxes of
  // a window.
  box->installEventFilter(filter);
  return box;
}

// The "Access Level" frame; returns the Admin option (User is the other one).
QRadioButton* AccessLevel(QDialog& dialog, QRect where, bool admin) {
  auto* frame = new QGroupBox("Access Level", &dialog);
  frame->setObjectName("Frame1");
  frame->setGeometry(where);
  auto* user = new QRadioButton("User", frame);
  user->setObjectName("optUser");
  user->setGeometry(12, 24, 90, 24);
  auto* adminOption = new QRadioButton("Admin", frame);
  adminOption->setObjectName("optAdmin");
  adminOption->setGeometry(12, 52, 90, 24);
  (admin ? adminOption : user)->setChecked(true);
  return adminOption;
}

// Edit User: Esc performs Save & Exit (that button is the window's cancel button).
class EditUserDialog final : public QDialog {
 public:
  // Set by RunEditUserWindow once the button exists; while it is null, Esc falls back to QDialog's
  // own handling.
  QPushButton* save = nullptr;

 protected:
  // Esc clicks Save, so the same checks and writes run as for a mouse click; when Save fails, the
  // click handler does not accept, and the window stays open.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && save) {
      save->click();
      return;
    }
    QDialog::keyPressEvent(event);
  }
};

class ListView final : public UserListView {
 public:
  explicit ListView(QListWidget* list) : list_(list) {}
  void Clear() override { list_->clear(); }
  void Add(const std::vector<UserEntry>& entries) override {
    for (const auto& entry : entries) {
      auto* item = new QListWidgetItem(QString::fromStdString(entry.text));
      // The number is kept under Qt::UserRole because the list sorts by text, so row order does
      // not identify a user; for example, entry {"kim*", 3} stores 3 for Selected and Select
      // User's click to read back.
      item->setData(Qt::UserRole, entry.number);
      list_->addItem(item);
    }
  }
  std::optional<std::int16_t> Selected() const override {
    // Rows are scanned top to bottom, so with several selected the first in sorted order wins; an
    // empty list, or no selection, gives nullopt.
    for (int row = 0; row < list_->count(); ++row) {
      if (list_->item(row)->isSelected()) {
        return static_cast<std::int16_t>(list_->item(row)->data(Qt::UserRole).toInt());
      }
    }
    return std::nullopt;
  }

 private:
  QListWidget* list_;
};

// The sorted user list down the window's left side, `width` wide, with the legend under it.
QListWidget* UserListWithLegend(QDialog& dialog, int width) {
  // The dialog must already have its final size, because the list takes its height less 60 px,
  // ending at h - 48, and the legend sits from h - 44 to h - 16.
  const int h = dialog.height();
  auto* list = new QListWidget(&dialog);
  list->setObjectName("lstUsers");
  list->setSortingEnabled(true);
  list->setGeometry(12, 12, width, h - 60);
  auto* legend = new QLabel("* Administrator", &dialog);
  legend->setObjectName("Label1");
  legend->setStyleSheet("color: #C00000;");
  legend->setGeometry(12, h - 44, width, 28);
  return list;
}

// Enter and Space in the list edit the selected user.
class ListKeys final : public QObject {
 public:
  ListKeys(QObject* parent, std::function<void()> edit) : QObject(parent), edit_(std::move(edit)) {}
  // Return, keypad Enter and Space are consumed, so they never reach the list's own key handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        edit_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> edit_;
};

}  // namespace

bool RunAddUserWindow(AdminContext& context) {
  QDialog dialog;
  ShapeWindow(dialog, "frmAddUser", "Add User", 6255, 3840);
  NoBlanks noBlanks;
  QLineEdit* name = Field(dialog, "txtUsername", "Username:", QRect(12, 16, 110, 26),
                          QRect(124, 16, 220, 26), false, &noBlanks);
  QLineEdit* password = Field(dialog, "txtPassword", "Password:", QRect(12, 52, 110, 26),
                              QRect(124, 52, 220, 26), true, &noBlanks);
  QRadioButton* admin = AccessLevel(dialog, QRect(12, 90, 200, 90), false);
  // These are the same twip sizes given to ShapeWindow, so the buttons sit 190 px in from the
  // right edge.
  const int w = Twips(6255), h = Twips(3840);
  QPushButton* save = ColouredButton(dialog, "cmdSave", "&Save && Exit", platform::kSaveGreen,
                                     QRect(w - 190, 96, 176, 34));
  QPushButton* cancel = ColouredButton(dialog, "cmdExit", "&Cancel Changes && Exit",
                                       platform::kCancelRed, QRect(w - 190, 140, 176, 34));
  save->setDefault(true);  // Enter; Esc rejects the dialog: Cancel
  (void)h;
  bool saved = false;
  // saved changes only here, and only a true result from SaveNewUser accepts the dialog; the
  // form's preventLogin stays false, since Add User has no such box.
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    saved = SaveNewUser(
        context.prompts, context.store,
        {name->text().toStdString(), password->text().toStdString(), admin->isChecked()});
    if (saved) dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // The hook receives the dialog after every widget and connection exists and before it runs.
  if (context.built) context.built(dialog);
  dialog.exec();
  return saved;
}

bool RunEditUserWindow(AdminContext& context) {
  // Open runs before any widget is built: when it returns nothing, the function returns false and
  // no window is shown.
  EditUser logic(context.prompts, context.store, context.machine, context.selectedUserNumber);
  const auto form = logic.Open();
  if (!form) return false;
  EditUserDialog dialog;
  ShapeWindow(dialog, "frmEditUser", "Edit User", 7995, 4290);
  const int w = Twips(7995), h = Twips(4290);
  // The name, password and level down the left; the editors' buttons (the longer captions over
  // two lines) down the right; the prevent box across the window, Save and Cancel under it.
  NoBlanks noBlanks;
  QLineEdit* name = Field(dialog, "txtUsername", "Username:", QRect(12, 6, 200, 22),
                          QRect(12, 28, 200, 26), false, &noBlanks);
  QLineEdit* password = Field(dialog, "txtPassword", "Password:", QRect(12, 58, 200, 22),
                              QRect(12, 80, 200, 26), true, &noBlanks);
  name->setText(QString::fromStdString(form->username));
  password->setText(QString::fromStdString(form->password));
  QRadioButton* admin = AccessLevel(dialog, QRect(12, 112, 200, 84), form->admin);
  auto* prevent = new QCheckBox("Prevent this user from Logging into this machine.", &dialog);
  prevent->setObjectName("chkPreventLogin");
  prevent->setGeometry(12, 202, w - 24, 28);
  prevent->setChecked(form->preventLogin);
  // Connected to clicked rather than toggled, so the setChecked above does not count as a change;
  // Save treats pl.dll as changed only after a real click.
  QObject::connect(prevent, &QCheckBox::clicked, &dialog, [&] { logic.PreventLoginClicked(); });

  // The editor column runs from x = 224 to 12 px short of the right edge; the first row splits it
  // around a 5 px gap. With a columnW of 298, halfW is 146 and the second button gets 147, taking
  // the odd pixel.
  const int x = 224, columnW = w - x - 12, gap = 5;
  const int halfW = (columnW - gap) / 2;
  struct Editor {
    const char* name;
    const char* caption;
    QColor colour;
    QRect where;
    std::function<void()> run;
  };
  const Editor editors[] = {
      {"cmdTimeLimits", "Set Time &Limits", QColor(0x80, 0xFF, 0xFF), QRect(x, 6, halfW, 34),
       [&context] { RunTimeLimitsWindow(context); }},
      {"cmdschedule", "Set &Schedule", QColor(0xFF, 0xFF, 0x80),
       QRect(x + halfW + gap, 6, columnW - halfW - gap, 34),
       [&context] { RunScheduleWindow(context); }},
      {"cmdExtraTime", "&Give User Extra Time For Today", QColor(0xFF, 0xC0, 0xFF),
       QRect(x, 45, columnW, 34),
       [&context] { GiveExtraTime(context.prompts, context.store, context.selectedUserNumber); }},
      {"cmdAdjustDate", "&Adjust Time Limits && Schuedule For A Certain Date",
       QColor(0xFF, 0xE0, 0xC0), QRect(x, 84, columnW, 54), [&context] { RunAdjustDate(context); }},
      {"cmdCopyProfile", "Copy &Profile From Another User", QColor(0xFF, 0x80, 0x80),
       QRect(x, 143, columnW, 34), [&context] { RunSelectUserWindow(context); }},
  };
  // The last editor button is remembered so that the tab chain can continue from it to the prevent
  // box.
  QWidget* lastEditor = nullptr;
  for (const Editor& editor : editors) {
    QPushButton* button =
        ColouredWrappingButton(dialog, editor.name, editor.caption, editor.colour, editor.where);
    // Each editor runs as its own window over Edit User, reading context.selectedUserNumber when
    // clicked.
    QObject::connect(button, &QPushButton::clicked, &dialog, editor.run);
    lastEditor = button;
  }
  QPushButton* save = ColouredButton(dialog, "cmdSave", "Save && E&xit", platform::kSaveGreen,
                                     QRect(12, h - 48, 160, 34));
  QPushButton* cancel = ColouredButton(dialog, "cmdExit", "&Cancel Changes && Exit",
                                       platform::kCancelRed, QRect(184, h - 48, 200, 34));
  // Tab goes as the window reads: the left column, the editors, the prevent box, Save, Cancel.
  QWidget::setTabOrder(lastEditor, prevent);
  QWidget::setTabOrder(prevent, save);
  QWidget::setTabOrder(save, cancel);
  dialog.save = save;
  bool saved = false;
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    const UserForm typed{name->text().toStdString(), password->text().toStdString(),
                         admin->isChecked(), prevent->isChecked()};
    // BusyPointer supplies the busy callback through which Save shows the wait cursor while it
    // works.
    saved = logic.Save(typed, BusyPointer(dialog));
    if (saved) dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (context.built) context.built(dialog);
  dialog.exec();
  return saved;
}

void RunSelectUserWindow(AdminContext& context) {
  QDialog dialog;
  ShapeWindow(dialog, "frmSelectUser", "Select User", 5355, 6120);
  // Select User's list spans the full width, less 12 px margins on both sides.
  QListWidget* list = UserListWithLegend(dialog, Twips(5355) - 24);
  // The list is reloaded from the store before filling; no damaged rows are passed, so only
  // readable users are offered.
  context.store.LoadUserList();
  ListView(list).Add(UserEntries(context.store.UserList));
  QObject::connect(list, &QListWidget::itemClicked, &dialog, [&](QListWidgetItem* item) {
    // The entry is rebuilt from the item's text and stored number; the dialog closes only when
    // CopyProfileFrom returns true.
    const UserEntry clicked{item->text().toStdString(),
                            static_cast<std::int16_t>(item->data(Qt::UserRole).toInt())};
    if (CopyProfileFrom(context.prompts, context.store, context.selectedUserNumber, clicked)) {
      dialog.accept();
    }
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

void RunUserMaintenanceWindow(AdminContext& context) {
  QDialog dialog;
  ShapeWindow(dialog, "frmMaintainUsers", "User Maintenance", 5355, 6120);
  const int w = Twips(5355), h = Twips(6120);
  // The list takes the left half and the buttons the right, each half being w / 2 - 18 wide.
  QListWidget* list = UserListWithLegend(dialog, w / 2 - 18);
  const int x = w / 2 + 6, bw = w / 2 - 18;
  QPushButton* add = ColouredButton(dialog, "cmdAddUsers", "&Add New User", platform::kSaveGreen,
                                    QRect(x, 12, bw, 40));
  QPushButton* edit = ColouredButton(dialog, "cmdEditUser", "&Edit User", QColor(0x00, 0xFF, 0xFF),
                                     QRect(x, 60, bw, 40));
  QPushButton* remove = ColouredButton(dialog, "cmdDeleteUser", "&Delete User",
                                       QColor(0xFF, 0x80, 0xFF), QRect(x, 108, bw, 40));
  QPushButton* exit =
      ColouredButton(dialog, "cmdExit", "E&xit", platform::kCancelRed, QRect(x, h - 56, bw, 40));
  // Hidden, so it can only be clicked by code, which then runs Refresh like any other button.
  auto* refresh = new QPushButton("refresh", &dialog);
  refresh->setObjectName("cmdrefresh");
  refresh->hide();

  // view and logic outlive exec; after Opened, logic keeps a pointer to view.
  ListView view(list);
  UserMaintenance logic(
      context.timers, context.prompts, context.store, context.selectedUserNumber,
      [&] { return RunAddUserWindow(context); }, [&] { return RunEditUserWindow(context); });
  QObject::connect(add, &QPushButton::clicked, &dialog, [&] { logic.AddNewUser(); });
  QObject::connect(edit, &QPushButton::clicked, &dialog, [&] { logic.Edit(); });
  QObject::connect(remove, &QPushButton::clicked, &dialog, [&] { logic.Delete(); });
  QObject::connect(refresh, &QPushButton::clicked, &dialog, [&] { logic.Refresh(); });
  QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::reject);  // Esc too
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, [&] { logic.Edit(); });
  // Parented to the dialog, so the filter is deleted with it.
  list->installEventFilter(new ListKeys(&dialog, [&] { logic.Edit(); }));
  // The list is filled once before the window shows; Closed after exec stops the refresh timer
  // before view and list go away.
  logic.Opened(view);
  if (context.built) context.built(dialog);
  dialog.exec();
  logic.Closed();
}

}  // namespace tavrin::admin
