#include "cli/CliView.h"

#include "ManualClock.h"
#include "ParamName.h"
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pelorin::cli;

namespace {

struct TerminalCase {
    const char* name;
    std::string text;
    // Each form of the key has to be listed: in KeyInAnAddress the bare key follows the letter M,
    // so the whole-word rule would leave it visible without the longer entry.
    std::vector<std::string> secrets;
    std::string shown;
};

class TerminalTextTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTextTest, ShowsTheTextEscapedAndTheKeyHidden) {
    EXPECT_EQ(TerminalText(GetParam().text, GetParam().secrets), GetParam().shown);
}

// In the first row three line breaks shrink to one blank line and the final break goes. Control
// bytes come out as visible text such as \x1B. NulCutsNothing passes the length 18, because a
// string built from the bare literal would end after "bad". A hyphen counts as part of a word, so
// RE-INSTALL stays whole, while "=" and "&" end one.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalTextTest,
    testing::Values(
        TerminalCase{"DialogLineBreaksBecomeTerminalOnes",
                     "ERROR: first\r\n\r\n\r\nsecond\r\n",
                     {},
                     "ERROR: first\n\nsecond"},
        TerminalCase{"EscapesRetitleAndClearNothing",
                     "Kits\x1B]0;owned\x07\x1B[2J: Failed",
                     {},
                     "Kits\\x1B]0;owned\\x07\\x1B[2J: Failed"},
        TerminalCase{
            "NulCutsNothing", std::string("bad\0name: the rest", 18), {}, "bad\\x00name: the rest"},
        TerminalCase{"KeyInAnAddress",
                     "GET https://x/pl4_main.php?COM=1&EID=PL4MAB12-CD34&V=2 failed",
                     {"PL4MAB12-CD34", "AB12-CD34"},
                     "GET https://x/pl4_main.php?COM=1&EID=[customer key]&V=2 failed"},
        TerminalCase{"KeyAlone",
                     "The key AB12-CD34 has expired.",
                     {"AB12-CD34"},
                     "The key [customer key] has expired."},
        TerminalCase{
            "KeyAtBothEnds", "INSTALL INSTALL", {"INSTALL"}, "[customer key] [customer key]"},
        // Only the whole key: a word that starts or ends with it stays.
        TerminalCase{"KeyAsTheStartOfAWord",
                     "INSTALLATION ERRORS: INSTALL",
                     {"INSTALL"},
                     "INSTALLATION ERRORS: [customer key]"},
        TerminalCase{"KeyAsTheEndOfAWord",
                     "REINSTALL, RE-INSTALL, 2INSTALL",
                     {"INSTALL"},
                     "REINSTALL, RE-INSTALL, 2INSTALL"}),
    RowNames([](const TerminalCase& c) { return c.name; }));

// A view that prints into memory.
class CliViewTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(out, nullptr); }
    ~CliViewTest() override {
        if (out != nullptr)
            std::fclose(out);
        std::free(buffer);
    }
    // What the view printed; it prints no more after.
    std::string printed() {
        std::fclose(out);
        out = nullptr;
        return {buffer, size};
    }

    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ManualClock clock;
    ProgressPrinter printer{out, false, clock};
    CliView view{out, printer};
};

// A failing tick repeats its status line every 200 ms: the terminal gets it
// once, and again only after another status came between.
TEST_F(CliViewTest, AFailingStatusIsPrintedOnceUntilAnotherStatusCame) {
    view.showStatusError("ERROR @State Check: broken");
    view.showStatusError("ERROR @State Check: broken");
    view.showStatus("Downloading");
    view.showStatusError("ERROR @State Check: broken");

    EXPECT_EQ(printed(), "ERROR @State Check: broken\nERROR @State Check: broken\n");
}

// The command line names the page the run wants shown, once, instead of a
// browser (and of a prompt that none could be opened); the window's button
// words become the command's.
TEST_F(CliViewTest, AWebPageIsNamedOnceAndButtonWordsBecomeCommands) {
    view.openWebPage("https://example.test/notes.html");
    view.openWebPage("https://example.test/notes.html");
    view.message("DISK SPACE: Please make room and click \"Start Installation\" again.");
    view.message("Installation cancelled. What arrived is kept; Start Installation continues "
                 "from there.");

    EXPECT_EQ(printed(), "Release notes: https://example.test/notes.html\n"
                       "DISK SPACE: Please make room and run \"pelorin-cli install\" again.\n"
                       "Installation cancelled. What arrived is kept; \"pelorin-cli install\" "
                       "continues from there.\n");
}

} // namespace
