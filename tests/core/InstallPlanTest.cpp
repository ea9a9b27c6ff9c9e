/*
 * Checks the text form of an install plan, which WritePlan produces and ParsePlan reads back. The
 * text is a version line, a root line and a staging line, then up to 16 steps, with tabs between
 * fields and a line feed after each line. A round trip shows that nothing is lost, and a table of
 * texts shows what the parser refuses and with which words. Each refused text breaks a rule about
 * paths, names, folders or layout, and its expected fragment tells which rule stopped it.
 */
#include "install/elevated/InstallPlan.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace {

const std::string kHead = "pelorin-install-plan 1\nroot\t/\nstaging\t/home/ann/Music/Pelorin4/Installer\n";
const std::string kVst = "/Library/Audio/Plug-Ins/VST";
const std::string kAax = "/Library/Application Support/Avid/Audio/Plug-Ins";

// A plan with both kinds of step and with spaces, quotes and a backslash in its paths. A step
// lists its archive, the path inside it, the bundle name and the target folder; a Remove leaves
// the first two empty.
InstallPlan TwoStepPlan() {
    return {"/sys root 'a' \"b\\c\"",
            "/home/ann's/Music/Pelorin4/Installer",
            {{PlanStep::Kind::Place, "pl4_plugins.zip", "pl4_plugins/Pelorin4.vst", "Pelorin4.vst", kVst},
             {PlanStep::Kind::Remove, "", "", "Pelorin4.aaxplugin", kAax}}};
}

TEST(InstallPlan, AWrittenPlanReadsBackAsItWasWithSpacesAndQuotesInItsPaths) {
    const Result<std::string> text = WritePlan(TwoStepPlan());
    ASSERT_TRUE(text.ok()) << text.message();
    // The place line has no field for the bundle name. The parser takes it from the end of the
    // inner path, so pl4_plugins/Pelorin4.vst has to give Pelorin4.vst for the comparison below to
    // hold.
    EXPECT_EQ(text.value(), "pelorin-install-plan 1\nroot\t/sys root 'a' \"b\\c\"\n"
                            "staging\t/home/ann's/Music/Pelorin4/Installer\n"
                            "place\tpl4_plugins.zip\tpl4_plugins/Pelorin4.vst\t" + kVst + "\n"
                            "remove\tPelorin4.aaxplugin\t" + kAax + "\n");
    const Result<InstallPlan> read = ParsePlan(text.value());
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read.value(), TwoStepPlan());
}

// Tab and line feed separate fields and lines and the format has no escape for them, so a value
// that contains one makes WritePlan fail. A line feed let through in root would start a line of
// its own, here one beginning with "place".
TEST(InstallPlan, APlanWithAFieldItCannotWriteIsNotWritten) {
    InstallPlan plan = TwoStepPlan();
    plan.steps[0].inner = "pl4_plugins\tx/Pelorin4.vst";
    EXPECT_FALSE(WritePlan(plan).ok());
    plan = TwoStepPlan();
    plan.root = "/a\nplace";
    EXPECT_FALSE(WritePlan(plan).ok());
}

// One text for the parser. For a refused text, said is a part of the message and not the whole of
// it, which keeps the cases independent of the exact wording.
struct PlanTextCase {
    std::string name;
    std::string text;
    std::string said; // empty: accepted
};

class PlanTexts : public ::testing::TestWithParam<PlanTextCase> {};

TEST_P(PlanTexts, AreAcceptedOnlyWhenEveryLineKeepsToTheRules) {
    const Result<InstallPlan> plan = ParsePlan(GetParam().text);
    if (GetParam().said.empty()) {
        EXPECT_TRUE(plan.ok()) << plan.message();
        return;
    }
    ASSERT_FALSE(plan.ok());
    // Refusals share the Format code, so the message alone tells them apart.
    EXPECT_EQ(plan.code(), ErrorCode::Format);
    EXPECT_NE(plan.message().find(GetParam().said), std::string::npos) << plan.message();
}

// The header followed by the given number of Remove steps. The names P0.vst, P1.vst and so on
// differ because two steps with one target are refused, which would hide the limit under test.
std::string Many(int steps) {
    std::string text = kHead;
    for (int i = 0; i < steps; ++i)
        text += "remove\tP" + std::to_string(i) + ".vst\t" + kVst + "\n";
    return text;
}

// Sixteen and seventeen steps sit on both sides of the limit. In the Nul case the length 13 is
// given because a string made from the literal alone would end at the NUL, which is its thirteenth
// character. Some texts break two rules, and said fixes which one is reported: the carriage return
// rather than the first line it spoils, the NUL rather than the missing field, and the length
// rather than the content.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTexts,
    ::testing::Values(
        PlanTextCase{"Place", kHead + "place\ta.zip\tPelorin4.vst\t" + kVst + "\n", ""},
        PlanTextCase{"EveryFolder",
                     kHead + "place\ta.zip\tx/A.vst\t" + kVst + "\n" +
                         "place\ta.zip\tx/A.component\t/Library/Audio/Plug-Ins/Components\n" +
                         "remove\tA.aaxplugin\t" + kAax + "\nplace\tb.zip\tA.app\t/Applications\n",
                     ""},
        PlanTextCase{"SixteenSteps", Many(16), ""},
        PlanTextCase{"SeventeenSteps", Many(17), "more than 16 steps"},
        PlanTextCase{"ShellLine", "rm -rf /Applications/x.app; mv -f /tmp/x /Applications\n",
                     "first line"},
        PlanTextCase{"OtherVersion", "pelorin-install-plan 2\nroot\t/\nstaging\t/h\n", "first line"},
        PlanTextCase{"NoSteps", kHead, "no step"},
        PlanTextCase{"NoStaging", "pelorin-install-plan 1\nroot\t/\n", "missing"},
        PlanTextCase{"RootNotAbsolute", "pelorin-install-plan 1\nroot\tsys\nstaging\t/h\nremove\tA.vst\t" + kVst + "\n", "root"},
        PlanTextCase{"RootClimbs", "pelorin-install-plan 1\nroot\t/a/../b\nstaging\t/h\nremove\tA.vst\t" + kVst + "\n", "root"},
        PlanTextCase{"StagingRelative", "pelorin-install-plan 1\nroot\t/\nstaging\th/x\nremove\tA.vst\t" + kVst + "\n", "staging"},
        PlanTextCase{"UnknownVerb", kHead + "run\t/bin/sh\n", "line 4: not \"place"},
        PlanTextCase{"FieldMissing", kHead + "place\ta.zip\tA.vst\n", "line 4"},
        PlanTextCase{"FieldTooMany", kHead + "remove\tA.vst\t" + kVst + "\tx\n", "line 4"},
        PlanTextCase{"FolderOutsideTheList", kHead + "remove\tA.vst\t/usr/lib\n", "not a system plug-in"},
        PlanTextCase{"FolderBelowAListedOne", kHead + "remove\tA.vst\t" + kVst + "/sub\n", "not a system plug-in"},
        PlanTextCase{"BundleWithSlash", kHead + "remove\tx/A.vst\t" + kVst + "\n", "bundle name"},
        PlanTextCase{"BundleDotDot", kHead + "remove\t..\t" + kVst + "\n", "bundle name"},
        PlanTextCase{"BundleHidden", kHead + "remove\t.A.vst\t" + kVst + "\n", "bundle name"},
        PlanTextCase{"BundleOtherSuffix", kHead + "remove\tlibc.so\t" + kVst + "\n", "bundle name"},
        PlanTextCase{"BundleSuffixAlone", kHead + "remove\t.app\t/Applications\n", "bundle name"},
        PlanTextCase{"InnerPathClimbs", kHead + "place\ta.zip\tx/../A.vst\t" + kVst + "\n", "inside the archive"},
        PlanTextCase{"InnerPathAbsolute", kHead + "place\ta.zip\t/x/A.vst\t" + kVst + "\n", "inside the archive"},
        PlanTextCase{"InnerPathNotABundle", kHead + "place\ta.zip\tx/lib.so\t" + kVst + "\n", "bundle name"},
        PlanTextCase{"ArchiveWithSlash", kHead + "place\t../a.zip\tA.vst\t" + kVst + "\n", "archive"},
        PlanTextCase{"ArchiveNotZip", kHead + "place\ta.sh\tA.vst\t" + kVst + "\n", "archive"},
        PlanTextCase{"ArchiveHidden", kHead + "place\t.a.zip\tA.vst\t" + kVst + "\n", "archive"},
        PlanTextCase{"TwoStepsOneTarget",
                     kHead + "remove\tA.vst\t" + kVst + "\nplace\ta.zip\tA.vst\t" + kVst + "\n",
                     "two steps"},
        PlanTextCase{"CarriageReturn", "pelorin-install-plan 1\r\nroot\t/\r\n", "carriage return"},
        PlanTextCase{"Nul", kHead + std::string("remove\tA.vst\0\t", 13) + kVst + "\n", "NUL"},
        PlanTextCase{"NoFinalLineFeed", kHead + "remove\tA.vst\t" + kVst, "line feed"},
        PlanTextCase{"TooLong", kHead + std::string(MaxPlanBytes, 'x') + "\n", "longer than"}),
    RowNames([](const PlanTextCase& c) { return c.name; }));

} // namespace
