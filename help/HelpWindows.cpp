/*
 * Builds the help and about dialogs with Qt and prints their texts. ShowHelpWindow keeps a single
 * modeless help dialog: each topic label fills the read-only box with that topic's Shown text, and
 * the Print button hands the same text to PrintHelpText. RunAboutWindow runs modally and can open
 * a nested modal contacts dialog. The optional callbacks in HelpContext are each tested before
 * they are called here. QtPrinter turns a text into a print job, or into a PDF file when no
 * printer is installed.
 */
#include "help/HelpWindows.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextDocument>
#include <memory>

#include "help/HelpTopics.h"
#include "platform/qt/Look.h"
#include "update/Version.h"

namespace tavrin::help {

namespace {

using platform::TimesBold;

// A label that is chosen by a click, or by Enter or Space once Tab has brought the focus to it.
class Choosable final : public QLabel {
 public:
  // Strong focus lets Tab reach the label, which a plain QLabel would not take. The dark blue text
  // colour marks it as choosable.
  Choosable(const QString& text, QWidget* parent, std::function<void()> choose)
      : QLabel(text, parent), choose_(std::move(choose)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    setPalette(colours);
  }

 protected:
  // The choice happens on release of the left button; other buttons do nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) choose_();
  }
  // Return, Enter and Space are handled here and not passed on, so they never reach the dialog's
  // default button. All other keys go to QLabel.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
      choose_();
      return;
    }
    QLabel::keyPressEvent(event);
  }
  // The focus underlines the label in its own font: a style sheet set here would give it the
  // style's font instead of the window's Times bold.
  void focusInEvent(QFocusEvent* event) override {
    Underline(true);
    QLabel::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    Underline(false);
    QLabel::focusOutEvent(event);
  }
  // Copies the current font so that only the underline changes and the window's Times bold stays.
  void Underline(bool on) {
    QFont shown = font();
    shown.setUnderline(on);
    setFont(shown);
  }

 private:
  std::function<void()> choose_;
};

// Turning autoDefault off keeps a focused button from taking over Enter, so Enter goes only to the
// button made default with setDefault.
QPushButton* Button(QDialog& dialog, const char* name, const char* caption, QRect where) {
  auto* button = new QPushButton(caption, &dialog);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setGeometry(where);
  return button;
}

}  // namespace

Printer::Result QtPrinter::Print(const std::string& title, const std::string& text,
                                 std::string& savedAs) {
  // Uses the first listed printer when none is set as default.
  QPrinterInfo target = QPrinterInfo::defaultPrinter();
  if (target.isNull() && !QPrinterInfo::availablePrinters().isEmpty()) {
    target = QPrinterInfo::availablePrinters().front();
  }
  QTextDocument document;
  document.setPlainText(QString::fromStdString(text));
  if (target.isNull()) {
    // No printer at all: the job becomes a PDF file in the documents folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Uses the home folder when no documents location is known. mkpath makes sure the folder
    // exists before the PDF is written.
    if (folder.isEmpty()) folder = QDir::homePath();
    QDir().mkpath(folder);
    // The title plus a time stamp to the second keeps repeated prints apart. The time part uses
    // dots, not colons.
    const QString file = QDir(folder).filePath(
        QString::fromStdString(title) + " " +
        QDateTime::currentDateTime().toString("yyyy-MM-dd hh.mm.ss") + ".pdf");
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(file);
    pdf.setDocName(QString::fromStdString(title));
    document.print(&pdf);
    // The job counts as failed when the printer reports an error or no file appeared. savedAs is
    // written only on success, so it is meaningful only with SavedAsPdf.
    if (pdf.printerState() == QPrinter::Error || !QFile::exists(file)) return Result::Failed;
    savedAs = file.toStdString();
    return Result::SavedAsPdf;
  }
  QPrinter printer(target, QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(title));
  document.print(&printer);
  return printer.printerState() == QPrinter::Error ? Result::Failed : Result::Printed;
}

std::string VersionLabel(const std::string& version) {
  const auto numbers = update::ParseVersion(version);
  // When ParseVersion gives no numbers, the label falls back to the raw version text.
  if (!numbers) return "Version " + version;
  return "Version " + std::to_string((*numbers)[0]) + "." + std::to_string((*numbers)[1]) + "." +
         std::to_string((*numbers)[3]);
}

void ShowHelpWindow(HelpContext& context) {
  // The QPointer becomes null once the dialog is deleted on close. A call while the window is open
  // brings it to the front; a call after it closes builds a new one.
  static QPointer<QDialog> open;
  if (open) {
    open->show();
    open->raise();
    open->activateWindow();
    return;
  }
  auto* dialog = new QDialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  open = dialog;
  dialog->setObjectName("frmHelp");
  dialog->setWindowTitle("Tavrin Help");
  dialog->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog->setFixedSize(640, 560);
  dialog->setFont(TimesBold(9.75));
  platform::CentreOnScreen(*dialog);
  auto* heading = new QLabel("Click on the topic you would like help on.", dialog);
  heading->setObjectName("Label1");
  heading->setFont(TimesBold(12));
  heading->setGeometry(16, 12, 608, 26);
  auto* box = new QPlainTextEdit(dialog);
  box->setObjectName("txtHelp");
  box->setReadOnly(true);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setGeometry(16, 200, 608, 300);
  // What the box holds, as the topic's text stands (CR LF line ends), for printing.
  auto shown = std::make_shared<std::string>();
  // Labels sit 30 pixels apart from y 46. The fifth starts at 166 and ends at 192, above the text
  // box at 200.
  int y = 46;
  for (const HelpTopic& topic : HelpTopics()) {
    // The topic is captured by reference, which stays valid because HelpTopics returns a static
    // array. The lambda puts the shown text both in the shared string and in the box.
    auto* label = new Choosable(topic.title, dialog, [box, shown, &topic] {
      *shown = topic.Shown();
      box->setPlainText(QString::fromStdString(*shown));  // replaces the whole content
    });
    label->setObjectName(topic.name);
    label->setGeometry(32, y, 560, 26);
    y += 30;
  }
  QPushButton* print = Button(*dialog, "cmdPrint", "&Print", QRect(16, 512, 120, 34));
  QPushButton* exit = Button(*dialog, "cmdExit", "E&xit", QRect(504, 512, 120, 34));
  exit->setDefault(true);  // Enter; Esc closes the dialog too
  QObject::connect(exit, &QPushButton::clicked, dialog, &QDialog::close);
  // Prints the text of the last chosen topic, read from the shared string at click time. Before
  // any topic is chosen, that string is empty.
  QObject::connect(print, &QPushButton::clicked, dialog, [&context, shown] {
    PrintHelpText(context.printer, *shown, context.timedMessage);
  });
  // built receives the finished dialog before it is shown.
  if (context.built) context.built(*dialog);
  dialog->show();
}

void RunAboutWindow(HelpContext& context) {
  // A local dialog run with exec, so the function returns only once it closes. The lambdas that
  // capture context by reference run only while it is open.
  QDialog dialog;
  platform::FixedDialog(dialog, "frmAbout", "About Tavrin", QSize(480, 300));
  platform::ProductPicture(&dialog, "picIcon", 14, 8)->setGeometry(16, 16, 96, 96);
  auto* name = new QLabel("Tavrin", &dialog);
  name->setObjectName("lblTitle");
  name->setFont(TimesBold(24));
  name->setStyleSheet("color: #000040;");
  name->setGeometry(128, 16, 120, 40);
  platform::TrademarkAfter(*name, 7);
  auto* version = new QLabel(QString::fromStdString(VersionLabel(update::OwnVersion())), &dialog);
  version->setObjectName("lblVersion");
  version->setGeometry(128, 60, 330, 24);
  auto* description = new QLabel(
      "Tavrin - a time-limit lock for shared computers.\nMade by Orlent, Inc.; free software under "
      "the GNU GPL, version 3 or later.",
      &dialog);
  description->setObjectName("lblDescription");
  description->setWordWrap(true);
  description->setGeometry(128, 92, 336, 60);
  auto* disclaimer = new QLabel("", &dialog);
  disclaimer->setObjectName("lblDisclaimer");
  disclaimer->setGeometry(16, 160, 448, 40);
  QPushButton* license =
      Button(dialog, "cmdPrintlicense", "&Print License Agreement", QRect(16, 250, 190, 34));
  QPushButton* contact =
      Button(dialog, "cmdContactORL", "&Contact Orlent", QRect(214, 250, 140, 34));
  QPushButton* ok = Button(dialog, "cmdOK", "&OK", QRect(362, 250, 100, 34));
  ok->setDefault(true);  // Enter; Esc rejects: the same
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(license, &QPushButton::clicked, &dialog, [&context] {
    QFile file(QString::fromStdString(context.licenseFile));
    // A missing file is reported through the error callback. A file that exists but does not open
    // is dropped without a message.
    if (!file.exists()) {
      if (context.error) context.error("The license File Does Not Exist!", "File Not Found!");
      return;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;  // errors are ignored
    std::string savedAs;
    const auto result =
        context.printer.Print("Tavrin License Agreement", file.readAll().toStdString(), savedAs);
    // Only the PDF outcome is reported; a printed or failed job gives no message here.
    if (result == Printer::Result::SavedAsPdf && context.timedMessage) {
      context.timedMessage(
          "There is no printer on this computer. The license agreement has been "
          "saved as " +
          savedAs);
    }
  });
  QObject::connect(contact, &QPushButton::clicked, &dialog, [&context] {
    // Modal on top of the about dialog, and destroyed when this click handler returns.
    QDialog contacts;
    platform::FixedDialog(contacts, "frmContact", "Contact Orlent", QSize(360, 160));
    const std::pair<const char*, const char*> links[] = {
        {"E-mail: support@orlent.example", "mailto:support@orlent.example"},
        {"Web: https://www.orlent.example", "https://www.orlent.example"}};
    int y = 16;
    for (const auto& [text, link] : links) {
      // The link is copied into the lambda as a std::string. Opening it is left to the openLink
      // callback, and a click does nothing when there is none.
      auto* label = new Choosable(text, &contacts, [&context, link = std::string(link)] {
        if (context.openLink) context.openLink(link);
      });
      // The first label, at y 16, is named as the mail label; the second, at y 50, as the web
      // label.
      label->setObjectName(y == 16 ? "lblMail" : "lblWeb");
      label->setGeometry(16, y, 328, 26);
      y += 34;
    }
    QPushButton* back = Button(contacts, "cmdBack", "Go &Back", QRect(240, 112, 104, 32));
    back->setDefault(true);
    QObject::connect(back, &QPushButton::clicked, &contacts, &QDialog::accept);
    if (context.built) context.built(contacts);
    contacts.exec();
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::help
