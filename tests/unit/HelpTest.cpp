// Help: the five topic texts, byte for byte, the line breaking of a printout, and what printing
// does when the printer fails or is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/HelpTopics.h"
#include "help/Printing.h"
#include "tests/support/TempFolder.h"

namespace tavrin::help {
namespace {

TEST(HelpTopics, TheTextsAreExactAndInTheirOrder) {
  const auto& topics = HelpTopics();
  const std::vector<std::string> titles = {
      "How do I create an Administrator Account?", "How do I set the Master Admin Password?",
      "How do I make Tavrin run at startup?", "How do I change the Tavrin database path?",
      "How can I configure Tavrin to work across a network?"};
  for (std::size_t k = 0; k < topics.size(); ++k) {
    EXPECT_EQ(topics[k].title, titles[k]);
    const std::string fixture = tavrin::testing::TempFolder::ReadFile(
        std::string(TAVRIN_FIXTURES) + "/help/topic" + std::to_string(k + 1) + ".txt");
    ASSERT_FALSE(fixture.empty()) << k;
    EXPECT_EQ(topics[k].text, fixture) << titles[k];
    // What the box shows starts with the text; a note on Linux is set apart below it.
    const std::string shown = topics[k].Shown();
    if (topics[k].linuxNote.empty()) {
      EXPECT_EQ(shown, fixture);
    } else {
      EXPECT_NE(shown.find("\r\n\r\n-- On Linux --\r\n" + topics[k].linuxNote), std::string::npos);
    }
  }
  EXPECT_TRUE(topics[0].linuxNote.empty());
  EXPECT_FALSE(topics[2].linuxNote.empty());  // Windows restarts
  EXPECT_FALSE(topics[4].linuxNote.empty());  // mapping a network drive
}

TEST(HelpPrinting, LongLinesBreakAtABlankAfter150Characters) {
  const std::string a150(150, 'a');
  struct Case {
    std::string text, printed;
  };
  const Case cases[] = {
      {"short\r\nlines", "short\r\nlines"},
      {a150 + "bb cc", a150 + "bb\r\ncc"},  // the first blank past 150, dropped
      {a150 + " x", a150 + "\r\nx"},        // the 151st character is the blank
      {a150 + "b\r\n" + a150 + "c d", a150 + "b\r\n" + a150 + "c\r\nd"},  // CR LF resets
      {a150 + "b\r" + a150 + "c d", a150 + "b\r" + a150 + "c\r\nd"},      // a CR alone too
      {a150 + "b\n" + a150 + "c d", a150 + "b\n" + a150 + "c\r\nd"},      // and an LF alone
      {a150 + "b \r\nc", a150 + "b \r\nc"},  // a line end right after: nothing is broken
      // A run of blanks: the first one past 150 breaks, the next ones count afresh.
      {a150 + "b    c", a150 + "b\r\n   c"},
      {std::string(400, 'x'), std::string(400, 'x')},  // no blank: never broken
  };
  for (const Case& c : cases) EXPECT_EQ(BreakForPrinting(c.text), c.printed) << c.text.size();
}

class FakePrinter final : public Printer {
 public:
  std::vector<Result> results;  // in turn; the last one repeats
  std::vector<std::string> jobs;
  Result Print(const std::string&, const std::string& text, std::string& savedAs) override {
    jobs.push_back(text);
    const Result result = results[std::min(jobs.size(), results.size()) - 1];
    if (result == Result::SavedAsPdf) savedAs = "/home/ann/Documents/Tavrin Help.pdf";
    return result;
  }
};

TEST(HelpPrinting, AFailingPrinterIsTriedFiveTimesMore) {
  struct Case {
    std::vector<Printer::Result> results;
    std::size_t jobs;
    std::vector<std::string> messages;
  };
  using R = Printer::Result;
  const Case cases[] = {
      {{R::Printed}, 1, {}},
      {{R::Failed, R::Failed, R::Printed}, 3, {}},
      {{R::Failed}, 6, {kCannotPrint}},
      {{R::SavedAsPdf},
       1,
       {"There is no printer on this computer. The help text has been saved as "
        "/home/ann/Documents/Tavrin Help.pdf"}},
  };
  for (const Case& c : cases) {
    FakePrinter printer;
    printer.results = c.results;
    std::vector<std::string> messages;
    PrintHelpText(printer, std::string(160, 'a') + " b",
                  [&](const std::string& text) { messages.push_back(text); });
    EXPECT_EQ(printer.jobs.size(), c.jobs);
    EXPECT_EQ(printer.jobs.front(), std::string(160, 'a') + "\r\nb");  // broken for printing
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace tavrin::help
