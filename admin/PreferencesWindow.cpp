#include "admin/PreferencesWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <cstdlib>
#include <map>
#include <utility>

#include "admin/AdminWindow.h"
#include "admin/DatabasePath.h"
#include "admin/PasswordWindows.h"
#include "admin/Preferences.h"
#include "platform/posix/FileIo.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

namespace {

using platform::Twips;

class Boxes final : public PreferencesView {
 public:
  std::map<PreferenceBox, QCheckBox*> boxes;
  bool Ticked(PreferenceBox box) const override { return boxes.at(box)->isChecked(); }
  // The box's toggled signal runs its action, as a click does.
  void Tick(PreferenceBox box, bool ticked) override { boxes.at(box)->setChecked(ticked); }
};

// "< What's this?": a label that answers a click.
QLabel* WhatsThis(QDialog& dialog, const char* name, QRect where, std::function<void()> explain) {
  class Clickable final : public QLabel {
   public:
    Clickable(QWidget* parent, std::function<void()> click)
        : QLabel("< What's this?", parent), click_(std::move(click)) {}

   protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
      if (event->button() == Qt::LeftButton) click_();
    }

   private:
    std::function<void()> click_;
  };
  auto* label = new Clickable(&dialog, std::move(explain));
  label->setObjectName(name);
  label->setFont(platform::TimesBold(9.75));
  label->setStyleSheet("color: #C00000; background-color: #FFFFFF;");
  label->setCursor(Qt::PointingHandCursor);
  label->setGeometry(where);
  return label;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

}  // namespace

void RunPreferencesWindow(SetupContext& context) {
  QDialog dialog;
  ShapeWindow(dialog, "frmPreferences", "Preferences", 6705, 4335);
  const int w = Twips(6705), h = Twips(4335);
  Boxes view;
  const std::pair<PreferenceBox, const char*> boxes[] = {
      {PreferenceBox::RunAtStartup, "Run Tavrin at Startup"},
      {PreferenceBox::MoreSecureLocking, "Use More Secure Locking"},
      {PreferenceBox::DisableWindowsKey, "Disable Windows Key"}};
  int y = 16;
  for (const auto& [box, caption] : boxes) {
    auto* check = new QCheckBox(caption, &dialog);
    check->setObjectName(QString("Check%1").arg(static_cast<int>(box) + 1));
    check->setGeometry(16, y, 250, 28);
    view.boxes[box] = check;
    y += 36;
  }
  Preferences logic({context.prompts, context.machine, context.masterPassword, context.autostart,
                     context.where.ProgramsFolder + "tvsvc", context.windowsKey,
                     context.packagedStartup});
  WhatsThis(dialog, "Label1", QRect(272, 52, 120, 28), [&] { logic.ExplainSecureLocking(); });
  WhatsThis(dialog, "Label2", QRect(272, 88, 120, 28), [&] { logic.ExplainWindowsKey(); });
  QPushButton* master = ColouredButton(dialog, "cmdAdminPassword", "Change Master Admin Password",
                                       QColor(0xFF, 0xC0, 0x80), QRect(16, 132, w - 32, 34));
  QPushButton* path = ColouredButton(dialog, "cmdChangeDBPath", "Change Database Path",
                                     QColor(0xFF, 0xC0, 0xFF), QRect(16, 174, w - 32, 34));
  QPushButton* exit = ColouredButton(dialog, "cmdexit", "Save && E&xit", platform::kSaveGreen,
                                     QRect(w - 150, h - 50, 134, 36));
  exit->setDefault(true);  // Enter; Esc rejects the dialog: the same button
  for (const auto& [box, check] : view.boxes) {
    QObject::connect(check, &QCheckBox::toggled, &dialog,
                     [&logic, box = box](bool ticked) { logic.Changed(box, ticked); });
  }
  QObject::connect(master, &QPushButton::clicked, &dialog, [&] {
    RunAdminPasswordWindow(context.prompts, context.masterPassword, context.built);
  });
  QObject::connect(path, &QPushButton::clicked, &dialog, [&] { RunDatabasePathWindow(context); });
  QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::accept);
  logic.Open(view);
  if (context.built) context.built(dialog);
  dialog.exec();
}

namespace {

// The folders of the file system, the one opened marked: an open folder's icon, its name
// underlined on a highlight of its own (every name is bold already, in the window's font).
class OpenedFolderModel final : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;
  void SetOpened(const QString& folder) {
    const QModelIndex before = opened_.isEmpty() ? QModelIndex() : index(opened_);
    opened_ = QDir(folder).absolutePath();
    for (const QModelIndex& changed : {before, index(opened_)}) {
      if (changed.isValid()) {
        emit dataChanged(changed, changed, {Qt::DecorationRole, Qt::FontRole, Qt::BackgroundRole});
      }
    }
  }
  QVariant data(const QModelIndex& at, int role) const override {
    const bool mark =
        role == Qt::DecorationRole || role == Qt::FontRole || role == Qt::BackgroundRole;
    if (mark && at.column() == 0 && !opened_.isEmpty() && filePath(at) == opened_) {
      if (role == Qt::DecorationRole) {
        return QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
      }
      if (role == Qt::BackgroundRole) return QColor(0xFF, 0xFF, 0xC0);
      QFont underlined = platform::TimesBold(12);
      underlined.setUnderline(true);
      return underlined;
    }
    return QFileSystemModel::data(at, role);
  }

 private:
  QString opened_;
};

}  // namespace

void RunDatabasePathWindow(SetupContext& context) {
  QDialog dialog;
  ShapeWindow(dialog, "frmDatabasePath", "Change Database Path", 7920, 4845);
  const int w = Twips(7920), h = Twips(4845);
  auto* drives = new QComboBox(&dialog);
  drives->setObjectName("Drive1");
  drives->setGeometry(12, 12, w - 24, 30);
  auto* tree = new QTreeView(&dialog);
  tree->setObjectName("Dir1");
  tree->setGeometry(12, 50, w - 24, h - 150);
  auto* model = new OpenedFolderModel(&dialog);
  model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  tree->setModel(model);
  for (int column = 1; column < model->columnCount(); ++column) tree->hideColumn(column);
  tree->header()->hide();
  // Asked of the store: in the installed mode only the service can read dbp.dll.
  const store::DatabaseFolders now = context.store.LoadDatabaseFolders();
  context.where.RecordedDatabaseFolder = now.recorded;
  // Where the data files are now (users.dat's folder): the lists open there.
  const QString current = QFileInfo(QString::fromStdString(now.paths.users)).absolutePath();
  // The folder opened in the list; none until one is.
  auto* opened = new QLabel(kNoFolderOpened, &dialog);
  opened->setObjectName("Label1");
  opened->setGeometry(12, h - 94, w - 24, 28);
  QPushButton* set = ColouredButton(dialog, "cmdSetPath", "&Set Database Path",
                                    platform::kSaveGreen, QRect(12, h - 52, 190, 36));
  QPushButton* exit = ColouredButton(dialog, "cmdExit", "E&xit", platform::kCancelRed,
                                     QRect(w - 132, h - 52, 120, 36));

  std::string table;
  (void)platform::ReadWholeFile(context.mountTable, table);  // none: the root and home only
  const std::vector<std::string> folders = PickableFolders(table, HomeFolder());
  for (const std::string& folder : folders) drives->addItem(QString::fromStdString(folder));
  std::string NewDBPath;  // the folder opened in the list (its path shown above the buttons)
  // Highlighting a folder (arrow keys, one click) opens it: the label shows its path, the tree
  // marks it, and Set Database Path takes what the window shows.
  auto open = [&](const QString& folder) {
    NewDBPath = folder.toStdString();
    model->SetOpened(folder);
    opened->setText(folder);
  };
  auto showDrive = [&](const QString& folder) { tree->setRootIndex(model->setRootPath(folder)); };
  // At opening the list shows the drive of the data files' folder: the longest that holds it.
  int opening = 0;
  for (std::size_t index = 0; index < folders.size(); ++index) {
    const std::string& folder = folders[index];
    if ((current.toStdString() + "/").starts_with(folder) &&
        folder.size() > folders[static_cast<std::size_t>(opening)].size()) {
      opening = static_cast<int>(index);
    }
  }
  drives->setCurrentIndex(opening);
  showDrive(drives->currentText());
  QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, &dialog,
                   [&](const QModelIndex& index) {
                     if (index.isValid()) open(model->filePath(index));
                   });
  // The tree opens at the folder the data files are in, highlighted and in sight.
  if (QDir(current).exists()) {
    const QModelIndex at = model->index(current);
    if (at.isValid()) {
      tree->setCurrentIndex(at);
      tree->scrollTo(at);
    }
  }
  QObject::connect(drives, &QComboBox::activated, &dialog, [&](int index) {
    const QString folder = drives->itemText(index);
    if (!QDir(folder).exists()) return;  // gone meanwhile: the lists stay as they were
    showDrive(folder);
    tree->setCurrentIndex({});
    open(folder);
  });
  QObject::connect(tree, &QTreeView::activated, &dialog,
                   [&](const QModelIndex& index) { tree->expand(index); });
  QObject::connect(set, &QPushButton::clicked, &dialog, [&] {
    if (NewDBPath.empty()) {
      context.prompts.MessageBox(kChooseAFolder, "Change Database Path",
                                 platform::Icon::Information);
      return;
    }
    if (SetDatabasePath(context.prompts, context.store, context.where, NewDBPath)) dialog.accept();
  });
  QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::reject);  // Esc too
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin
