// The help window and the about box on the offscreen platform: captions, the topics in their
// order chosen by click and keyboard, one topic's text at a time, the version label, a missing
// licence, the contact links.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "help/HelpTopics.h"
#include "help/HelpWindows.h"
#include "platform/qt/Look.h"
#include "tests/support/TempFolder.h"

namespace tavrin::help {
namespace {

class RecordingPrinter final : public Printer {
 public:
  std::vector<std::string> jobs;
  // Takes only the text, records it as one job and always reports Printed, so every Print call in
  // these tests shows up in jobs, in call order.
  Result Print(const std::string&, const std::string& text, std::string&) override {
    jobs.push_back(text);
    return Result::Printed;
  }
};

struct Fixture {
  RecordingPrinter printer;
  std::vector<std::string> messages, errors, links;
  tavrin::testing::TempFolder programs;
  // The licence path points into a fresh temporary folder that starts empty, so the licence is
  // missing until a test writes it; the last field, built, is set by each test.
  HelpContext context{printer,
                      [this](const std::string& text) { messages.push_back(text); },
                      [this](const std::string& link) { links.push_back(link); },
                      programs.File("license.txt"),
                      [this](const std::string& text, const std::string& title) {
                        // Errors are joined as title, colon and text, which is the form the about
                        // test compares against.
                        errors.push_back(title + ": " + text);
                      },
                      {}};
};

TEST(HelpWindowsGui, TopicsInOrderOneTextAtATime) {
  Fixture f;
  QDialog* help = nullptr;
  // The hook only keeps the dialog; ShowHelpWindow returns with the window open, so the test
  // drives it directly afterwards rather than from a timer.
  f.context.built = [&](QDialog& d) { help = &d; };
  ShowHelpWindow(f.context);
  ASSERT_TRUE(help);
  EXPECT_EQ(help->windowTitle(), "Tavrin Help");
  EXPECT_TRUE(help->isVisible());  // not modal: the call returned with the window open
  EXPECT_FALSE(help->isModal());
  EXPECT_EQ(help->findChild<QLabel*>("Label1")->text(),
            "Click on the topic you would like help on.");
  // Listed in their on-screen order from top to bottom; the numbers in the names, and the
  // lowercase t of lbltopic4, are as the window names them and do not follow that order.
  const char* order[] = {"lblTopic5", "lblTopic2", "lblTopic1", "lbltopic4", "lblTopic3"};
  int lastY = -1;
  for (const char* name : order) {
    auto* label = help->findChild<QLabel*>(name);
    ASSERT_TRUE(label) << name;
    // Each label must sit strictly lower than the one before; starting lastY at -1 lets the first
    // label stand at y = 0.
    EXPECT_GT(label->y(), lastY) << name;
    lastY = label->y();
  }
  auto* box = help->findChild<QPlainTextEdit*>("txtHelp");
  EXPECT_TRUE(box->toPlainText().isEmpty());
  auto* second = help->findChild<QLabel*>("lblTopic2");
  QTest::mouseClick(second, Qt::LeftButton);
  QTest::mouseClick(second, Qt::LeftButton);  // twice: shown once
  // A count of 1 after two clicks shows that a second click on the same topic does not append its
  // text again.
  EXPECT_EQ(box->toPlainText().count("The Master Admin Password can be used"), 1);
  // The keyboard reaches a topic too; the focused one is underlined in the window's own font.
  auto* network = help->findChild<QLabel*>("lblTopic3");
  EXPECT_EQ(network->focusPolicy(), Qt::StrongFocus);
  const QFont windowFont = platform::TimesBold(9.75);
  // Focus events reach widgets only in the active window, so the help window is activated and
  // waited for before setFocus is expected to move the underline.
  QApplication::setActiveWindow(help);
  ASSERT_TRUE(QTest::qWaitForWindowActive(help));
  // Each label takes the focus in turn, and both are checked each time, so the underline must
  // leave the label left behind as well as appear on the new one.
  for (QLabel* focused : {second, network}) {
    focused->setFocus(Qt::TabFocusReason);
    for (QLabel* label : {second, network}) {
      const QFont font = label->font();
      EXPECT_EQ(font.family(), windowFont.family()) << label->objectName().toStdString();
      EXPECT_TRUE(font.bold());
      // Compared exactly: 9.75 is a sum of powers of two and is stored without rounding.
      EXPECT_EQ(font.pointSizeF(), 9.75);
      EXPECT_EQ(font.underline(), label == focused);
    }
  }
  QTest::keyClick(network, Qt::Key_Return);
  EXPECT_TRUE(box->toPlainText().startsWith("Tavrin can be configured to work across a network"));
  // The network topic replaces the earlier topic's text instead of being added after it.
  EXPECT_FALSE(box->toPlainText().contains("Master Admin Password can be used"));
  help->findChild<QPushButton*>("cmdPrint")->click();
  ASSERT_EQ(f.printer.jobs.size(), 1u);
  // The one job is the fifth HelpTopics entry's shown text after BreakForPrinting, the topic that
  // Return opened just before.
  EXPECT_EQ(f.printer.jobs[0], BreakForPrinting(HelpTopics()[4].Shown()));
  // Shown again while open: the same window, raised.
  QDialog* again = nullptr;
  f.context.built = [&](QDialog& d) { again = &d; };
  ShowHelpWindow(f.context);
  // The hook is not called again, so again stays null: no second dialog was made.
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(help->findChild<QPushButton*>("cmdExit")->isDefault());
  help->findChild<QPushButton*>("cmdExit")->click();
  // Lets the events queued by the Exit click run while f, whose context the window was shown with,
  // is still in scope.
  QApplication::processEvents();
}

TEST(HelpWindowsGui, AboutShowsTheVersionAndRefusesAMissingLicence) {
  EXPECT_EQ(VersionLabel("1.0.7.2"), "Version 1.0.2");
  Fixture f;
  bool checked = false;
  f.context.built = [&](QDialog& d) {
    // The timer is owned by the dialog and fires once its modal loop runs; RunAboutWindow returns
    // only after the dialog closes, which is why checked is read afterwards.
    QTimer::singleShot(0, &d, [&] {
      // The same hook sees the contact window that cmdContactORL opens, so it is told apart by
      // object name and closed through cmdBack before the about box goes on.
      if (d.objectName() == "frmContact") {
        EXPECT_EQ(d.windowTitle(), "Contact Orlent");
        QTest::mouseClick(d.findChild<QLabel*>("lblMail"), Qt::LeftButton);
        QTest::mouseClick(d.findChild<QLabel*>("lblWeb"), Qt::LeftButton);
        d.findChild<QPushButton*>("cmdBack")->click();
        return;
      }
      EXPECT_EQ(d.windowTitle(), "About Tavrin");
      const QString version = d.findChild<QLabel*>("lblVersion")->text();
      EXPECT_TRUE(QRegularExpression("^Version \\d+\\.\\d+\\.\\d+$").match(version).hasMatch())
          << version.toStdString();
      EXPECT_EQ(d.findChild<QLabel*>("lblDisclaimer")->text(), "");
      EXPECT_TRUE(d.findChild<QPushButton*>("cmdOK")->isDefault());
      d.findChild<QPushButton*>("cmdPrintlicense")->click();
      // The lone error comes from the first licence click, made before the file was written.
      EXPECT_EQ(f.errors,
                std::vector<std::string>{"File Not Found!: The license File Does Not Exist!"});
      EXPECT_TRUE(f.printer.jobs.empty());
      // Writing the file at the path the context names lets the second click print it, and the job
      // must hold its text unchanged.
      f.programs.Write("license.txt", "GNU GENERAL PUBLIC LICENSE\n");
      d.findChild<QPushButton*>("cmdPrintlicense")->click();
      EXPECT_EQ(f.printer.jobs, std::vector<std::string>{"GNU GENERAL PUBLIC LICENSE\n"});
      d.findChild<QPushButton*>("cmdContactORL")->click();
      checked = true;
      // Escape closes the about box, so RunAboutWindow returns.
      QTest::keyClick(&d, Qt::Key_Escape);
    });
  };
  RunAboutWindow(f.context);
  EXPECT_TRUE(checked);
  // The links arrive in click order, mail first, then web.
  EXPECT_EQ(f.links, (std::vector<std::string>{"mailto:support@orlent.example",
                                               "https://www.orlent.example"}));
}

// Where the text of `name` ends, in its parent's coordinates.
int TextRight(const QLabel& name) {
  const int width = name.fontMetrics().horizontalAdvance(name.text());
  // With horizontal centring the text starts half the spare width in: a label at x 0, 794 wide,
  // holding text 200 wide starts at 297 and ends at 497; otherwise it starts at the label's left
  // edge.
  const int left =
      (name.alignment() & Qt::AlignHCenter) ? name.x() + (name.width() - width) / 2 : name.x();
  return left + width;
}

// The "TM" mark stands right after the name, and stays black in a window that takes no input
// (Patchwell's), where a plain label would be greyed.
TEST(HelpWindowsGui, TheTrademarkFollowsTheNameAndStaysBlackWhenTheWindowTakesNoInput) {
  Fixture f;
  bool checked = false;
  f.context.built = [&](QDialog& d) {
    QTimer::singleShot(0, &d, [&] {
      const auto* name = d.findChild<QLabel*>("lblTitle");
      const auto* tm = d.findChild<QLabel*>("lblTM");
      // If either label is missing, checked stays false and the expectation after RunAboutWindow
      // fails.
      if (name && tm) {
        // The mark may start on the text's right edge or up to 3 pixels past it.
        EXPECT_GE(tm->x() - TextRight(*name), 0);
        EXPECT_LE(tm->x() - TextRight(*name), 3);
        EXPECT_LT(tm->y(), name->y() + name->height() / 2);  // raised, at the name's top
        checked = true;
      }
      d.accept();
    });
  };
  RunAboutWindow(f.context);
  EXPECT_TRUE(checked);

  // The second half builds its own window so that the mark can be tested with input turned off,
  // apart from the about box.
  QDialog window;
  window.setFixedSize(794, 575);
  auto* name = new QLabel("Tavrin", &window);
  name->setFont(platform::TimesBold(36));
  name->setAlignment(Qt::AlignCenter);
  name->setGeometry(0, 300, 794, 70);
  QLabel* tm = platform::TrademarkAfter(*name, 8.25);
  // Disabling the window disables every child, which would draw a plain label in the disabled
  // colour.
  window.setEnabled(false);
  window.show();
  EXPECT_GE(tm->x() - TextRight(*name), 0);
  EXPECT_LE(tm->x() - TextRight(*name), 3);
  // The mark is rendered to an image and its darkest grey level is found, 0 for black to 255 for
  // white; below 60 means it is drawn dark, not greyed.
  const QImage drawn = tm->grab().toImage();
  int darkest = 255;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
  }
  EXPECT_LT(darkest, 60) << "greyed";
}

}  // namespace
}  // namespace tavrin::help
