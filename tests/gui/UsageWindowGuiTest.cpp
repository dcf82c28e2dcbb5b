// The usage window on the offscreen platform: the bars and allowance marks of a month of
// history, today's live value, the summaries, the CSV, and what each viewer may pick.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScatterSeries>
#include <QTest>
#include <chrono>
#include <map>

#include "admin/UsageWindow.h"
#include "store/RecordFile.h"
#include "tests/gui/AdminWindowFixture.h"

namespace tavrin::admin {
namespace {

using Fixture = tavrin::testing::AdminWindowFixture;

store::Date Ago(const Fixture& f, int days) {
  return store::Date{std::chrono::sys_days{f.loop.Now().Date()} - std::chrono::days{days}};
}

// uh.dat as the cleanups of the past days would have written it.
void WriteHistory(Fixture& f, const std::vector<store::UsageDayRecord>& days) {
  store::RecordWriter rows;
  for (const auto& day : days) {
    for (const auto& text :
         {std::to_string(day.UserNumber), store::FormatDate(day.Date),
          store::FormatNumber(day.Minutes), store::FormatNumber(day.Limit),
          store::FormatNumber(day.Extra), std::string(day.Adjusted ? "1" : "0")}) {
      rows.Text(f.cipher.EncryptString(text, "7", true));
    }
    rows.EndRow();
  }
  f.dir.Write("uh.dat", rows.Content());
}

QBarSet& UsedBars(QDialog& d) {
  auto* view = d.findChild<QChartView*>("chtUsage");
  for (auto* series : view->chart()->series()) {
    if (auto* bars = qobject_cast<QBarSeries*>(series)) return *bars->barSets().at(0);
  }
  throw std::runtime_error("no bars");
}

std::map<int, double> Marks(QDialog& d) {
  auto* view = d.findChild<QChartView*>("chtUsage");
  std::map<int, double> marks;
  for (auto* series : view->chart()->series()) {
    if (auto* scatter = qobject_cast<QScatterSeries*>(series)) {
      for (const auto& point : scatter->points()) {
        marks[static_cast<int>(point.x())] = point.y();
      }
    }
  }
  return marks;
}

std::vector<double> Values(const QBarSet& set) {
  std::vector<double> values;
  for (int k = 0; k < set.count(); ++k) values.push_back(set.at(k));
  return values;
}

TEST(UsageWindowGui, AMonthOfBarsWithTheirAllowancesTodayLiveAndTheCsv) {
  Fixture f;  // Saturday 12/12/2026
  const auto kim = f.store.AddUser("kim", "k", "User");
  const auto lee = f.store.AddUser("lee", "l", "User");
  f.store.AddUser("ada", "a", "Admin");
  f.store.SaveTimeLimits(kim, store::TimeLimitRecord{kim, {45, 45, 45, 45, 45, 90, 90}});
  // 29 past days of kim: day k ago used k minutes of 60 (+5 extra on even days); none 10 and
  // 20 days ago (not charged); the day 3 ago adjusted to 3 minutes and used up. Lee's one day.
  std::vector<store::UsageDayRecord> history;
  for (int k = 29; k >= 1; --k) {
    if (k == 10 || k == 20) continue;
    const bool adjusted = k == 3;
    history.push_back({kim, Ago(f, k), static_cast<double>(k), adjusted ? 3.0 : 60.0,
                       k % 2 == 0 ? 5.0 : 0.0, adjusted});
  }
  history.push_back({lee, Ago(f, 1), 500, 600, 0, false});
  WriteHistory(f, history);
  for (int k = 0; k < 3; ++k) f.store.AddAccruedTime(kim);  // 1.5 minutes today so far

  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Usage History");
    auto* person = d.findChild<QComboBox*>("cboPerson");
    ASSERT_EQ(person->count(), 2);  // administrators are never charged
    EXPECT_EQ(person->itemText(0), "kim");
    EXPECT_EQ(person->itemText(1), "lee");
    EXPECT_TRUE(person->isEnabled());
    EXPECT_EQ(UsedBars(d).count(), 7);  // a week first
    d.findChild<QAbstractButton*>("optDays30")->click();

    std::vector<double> used(30, 0.0);
    std::map<int, double> allowed;
    for (int k = 29; k >= 1; --k) {
      if (k == 10 || k == 20) continue;
      used[static_cast<std::size_t>(29 - k)] = k;
      allowed[29 - k] = k == 3 ? 3.0 : 60.0 + (k % 2 == 0 ? 5.0 : 0.0);
    }
    used[29] = 1.5;
    allowed[29] = 90;  // Saturday's limit: today's allowance as it stands
    const QBarSet& bars = UsedBars(d);
    EXPECT_EQ(Values(bars), used);
    EXPECT_EQ(Marks(d), allowed);
    EXPECT_EQ(bars.selectedBars(), QList<int>{29});  // today, drawn apart: it still grows

    // The last 7 days: 6+5+4+3+2+1 and today's 1.5.
    EXPECT_EQ(d.findChild<QLabel*>("lblWeek")->text(),
              "This week: 22.5 minutes in all, 3.2 a day on average.");
    EXPECT_EQ(d.findChild<QLabel*>("lblLimit")->text(),
              QString("Logged out at the limit on 1 of these 30 days: %1.")
                  .arg(QString::fromStdString(store::FormatDate(Ago(f, 3)))));

    QApplication::clipboard()->clear();
    QTest::mouseClick(d.findChild<QPushButton*>("cmdCopyCsv"), Qt::LeftButton);
    const std::string csv = QApplication::clipboard()->text().toStdString();
    const auto line = [&](int ago) {
      const std::string date = store::FormatDate(Ago(f, ago));
      const auto at = csv.find("\r\n" + date + ",");
      return at == std::string::npos ? std::string()
                                     : csv.substr(at + 2, csv.find("\r\n", at + 2) - at - 2);
    };
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "date,minutes used,minutes allowed,extra,adjusted");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 31);
    EXPECT_EQ(line(29), store::FormatDate(Ago(f, 29)) + ",29,60,0,no");
    EXPECT_EQ(line(28), store::FormatDate(Ago(f, 28)) + ",28,65,5,no");
    EXPECT_EQ(line(20), store::FormatDate(Ago(f, 20)) + ",0,,,");
    EXPECT_EQ(line(3), store::FormatDate(Ago(f, 3)) + ",3,3,0,yes");
    EXPECT_EQ(line(0), store::FormatDate(Ago(f, 0)) + ",1.5,90,0,no");

    // Another person, by keyboard: the picker's access key, then the arrow.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.findChild<QPushButton*>("cmdCopyCsv")->setFocus();
    QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), person);
    QTest::keyClick(person, Qt::Key_Down);
    EXPECT_EQ(person->currentText(), "lee");
    EXPECT_EQ(UsedBars(d).count(), 30);
    EXPECT_EQ(UsedBars(d).at(28), 500);
    // Today's allowance of 0 is no day at the limit while nothing was used.
    EXPECT_EQ(d.findChild<QLabel*>("lblLimit")->text(),
              "Logged out at the limit on 0 of these 30 days.");
    QTest::keyClick(&d, Qt::Key_9, Qt::AltModifier);  // "&90 days", clicked a moment later
    EXPECT_TRUE(QTest::qWaitFor([&] { return UsedBars(d).count() == 90; }, 5000));
    checked = true;
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  RunUsageWindow(f.context, store::UserRecord{3, "ada", "", "Admin"}, true);
  EXPECT_TRUE(checked);
}

TEST(UsageWindowGui, AUserSeesOnlyOwnDays) {
  Fixture f;
  const auto kim = f.store.AddUser("kim", "k", "User");
  f.store.AddUser("lee", "l", "User");
  WriteHistory(f, {{kim, Ago(f, 1), 30, 60, 0, false}});
  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    auto* person = d.findChild<QComboBox*>("cboPerson");
    ASSERT_EQ(person->count(), 1);
    EXPECT_EQ(person->itemText(0), "kim");
    EXPECT_FALSE(person->isEnabled());
    EXPECT_EQ(Values(UsedBars(d)), (std::vector<double>{0, 0, 0, 0, 0, 30, 0}));
    EXPECT_EQ(Marks(d), (std::map<int, double>{{5, 60}, {6, 0}}));
    checked = true;
    d.findChild<QPushButton*>("cmdClose")->click();
  });
  RunUsageWindow(f.context, store::UserRecord{kim, "kim", "", "User"}, false);
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace tavrin::admin
