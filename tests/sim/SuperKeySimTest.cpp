// The Super (Windows) key: the saved choice applied at every start, the two hidden buttons
// opening their files beside the programs, and what opening a file does.
#include <gtest/gtest.h>

#include "restrictions/SuperKey.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::restrictions {
namespace {

using tavrin::testing::SessionFixture;

TEST(SuperKey, TheSavedChoiceIsAppliedAtEveryStart) {
  for (const bool disabled : {false, true}) {
    SessionFixture f;
    f.machine.SystemOptions.DisableWindowsKey = disabled;
    f.machine.SaveSystemOptions();
    f.machine.SystemOptions.DisableWindowsKey = !disabled;  // the file decides, not memory
    f.session.Start();
    EXPECT_EQ(f.desktop.superKeyChanges, std::vector<bool>{!disabled});
  }
}

TEST(SuperKey, TheHiddenButtonsOpenTheirFilesBesideThePrograms) {
  SessionFixture f;
  f.session.DisableWindowsKey();
  f.session.EnableWindowsKey();
  EXPECT_EQ(f.processes.started,
            (std::vector<std::string>{f.programs.Folder() + "disable_winlogo_key.reg",
                                      f.programs.Folder() + "enable_winlogo_key.reg"}));
  EXPECT_TRUE(f.desktop.superKeyChanges.empty());  // the file does it, after asking
}

TEST(SuperKey, OpeningAFileAsksThenSwitches) {
  struct Case {
    bool on, yes, fails;
    std::vector<bool> changes;
    const char* question;
    const char* failure;  // nullptr: no second box
  };
  const Case cases[] = {
      {false, true, false, {false}, kSuperKeyOffQuestion, nullptr},
      {true, true, false, {true}, kSuperKeyOnQuestion, nullptr},
      {false, false, false, {}, kSuperKeyOffQuestion, nullptr},
      {true, false, false, {}, kSuperKeyOnQuestion, nullptr},
      {false, true, true, {false}, kSuperKeyOffQuestion, kSuperKeyOffFailed},
      {true, true, true, {true}, kSuperKeyOnQuestion, kSuperKeyOnFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question) + (c.yes ? " yes" : " no") + (c.fails ? " fails" : ""));
    platform::FakeDesktop desktop;
    platform::FakePrompts prompts;
    desktop.superKeyFails = c.fails;
    prompts.yesNo = {c.yes};
    EXPECT_EQ(ConfirmSuperKey(prompts, desktop, c.on), c.yes && !c.fails);
    EXPECT_EQ(desktop.superKeyChanges, c.changes);
    ASSERT_EQ(prompts.boxes.size(), c.failure ? 2u : 1u);
    EXPECT_EQ(prompts.boxes[0].text, c.question);
    EXPECT_EQ(prompts.boxes[0].title, "Tavrin");
    // Preferences says "You must click OK": the box offers OK and Cancel.
    EXPECT_EQ(prompts.choices, std::vector<platform::Choice>{platform::Choice::OkCancel});
    if (c.failure) {
      EXPECT_EQ(prompts.boxes[1].text, c.failure);
    }
  }
}

}  // namespace
}  // namespace tavrin::restrictions
