#include "app/OpenWithSystem.h"

#include "FakeView.h"
#include "ParamName.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace pelorin::app;

namespace {

// PATH holds only a scratch folder (the opener, where a case puts one), so
// the machine's own xdg-open never answers; the old PATH comes back after.
class OpenerFixture {
  protected:
    void putOpener(const std::string& script) {
        const std::string opener = dir.file("xdg-open");
        writeFile(opener, script);
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    }
    void usePath(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    [[nodiscard]] std::string savedPath() const { return path_.before(); }

    TempDir dir;

  private:
    ScopedEnv path_{"PATH"};
};

class OpenWithSystemTest : public OpenerFixture, public ::testing::Test {};

} // namespace

// The opener receives the text as one argument, whatever it holds: a shell
// never sees it, so nothing in it runs.
TEST_F(OpenWithSystemTest, PassesTheTextAsOneUninterpretedArgument) {
    putOpener("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n");
    usePath(dir.path() + ":" + savedPath());
    const std::string text = "https://example.com/a?x=1&y=$(touch pwned) 'quoted' ; ls";
    EXPECT_TRUE(OpenWithSystem(text));

    EXPECT_EQ(readFile(dir.file("args")), "1|" + text + "|");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

namespace {

struct OpenerCase {
    std::string name;
    std::string script; // empty: no opener on the PATH
    bool opened;
};

class OpenerOutcomeTest : public OpenerFixture, public ::testing::TestWithParam<OpenerCase> {};

} // namespace

// Only an opener that ran and exited 0 counts as an opened page; otherwise the
// user is told the address instead of being left with a link that did nothing.
TEST_P(OpenerOutcomeTest, APageThatDidNotOpenIsShownAsAnAddress) {
    const OpenerCase& c = GetParam();
    if (!c.script.empty())
        putOpener(c.script);
    usePath(dir.path());
    const std::string address = "https://example.com/quickstart?lang=en&v=4";

    EXPECT_EQ(OpenWithSystem(address), c.opened);

    FakeView view;
    OpenWebPage(view, address);
    if (c.opened) {
        EXPECT_TRUE(view.prompts.empty());
        return;
    }
    ASSERT_EQ(view.prompts.size(), 1u);
    const FakeView::Prompt& p = view.prompts[0];
    EXPECT_EQ(p.mode, PromptMode::Acknowledge);
    EXPECT_EQ(p.header, "Web Page");
    EXPECT_NE(p.text.find("could not be opened"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find(address), std::string::npos) << p.text;
    EXPECT_EQ(p.first, "OK");
}

INSTANTIATE_TEST_SUITE_P(
    Openers, OpenerOutcomeTest,
    ::testing::Values(OpenerCase{"no opener on the PATH", "", false},
                      OpenerCase{"opener exits 1", "#!/bin/sh\nexit 1\n", false},
                      OpenerCase{"opener killed by a signal", "#!/bin/sh\nkill -9 $$\n", false},
                      OpenerCase{"opener exits 0", "#!/bin/sh\nexit 0\n", true}),
    RowNames([](const OpenerCase& c) { return c.name; }));
