/*
 * Runs install plans against a scratch system root and checks what is left on disk after a
 * success, a failure, a killed run and a refusal. The fixture makes the folders, a test stages a
 * zip archive and plants old bundles, and run() hands the plan to RunPlan for the current user.
 * One small file inside a bundle holds "old" or "new", so reading it back tells which copy is in
 * place. Names starting with a dot are a run's temporaries, and a finished run must leave none.
 * Old bundles must be planted before the run, since the rollback checks compare against them.
 */
#include "install/elevated/PlanRunner.h"

#include "ParamName.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

// Both start with a slash, as the plan's folders do, so a test path is the scratch root with the
// folder appended: root() + kVst.
const std::string kVst = "/Library/Audio/Plug-Ins/VST";
const std::string kAu = "/Library/Audio/Plug-Ins/Components";

// A scratch system root with the plan's folders and a staging folder of the
// user running the tests; the plan runs in this process, as the manager runs
// it on a scratch tree.
class PlanRunnerTest : public ::testing::Test {
  protected:
    // The plan's folders have to exist before a test lists them or links them away. They come from
    // PlanFolders(), so the scratch tree follows the runner's own list.
    void SetUp() override {
        for (const std::string& folder : PlanFolders())
            fs::create_directories(root() + folder);
        fs::create_directories(staging());
    }
    std::string root() const { return dir.file("root"); }
    std::string staging() const { return dir.file("home/Music/Pelorin4/Installer"); }
    std::string placed(const std::string& folder, const std::string& bundle) const {
        return root() + folder + "/" + bundle;
    }
    // Takes the full path of the bundle, not its name, so a test can also plant one inside a
    // leftover temporary folder. It writes the same file that marker() reads.
    static void installOld(const std::string& bundle) {
        writeFile(bundle + "/Contents/MacOS/Pelorin4", "old");
    }
    static std::string marker(const std::string& bundle) {
        return readFile(bundle + "/Contents/MacOS/Pelorin4");
    }
    void stagePlugins(const std::vector<ZipItem>& items) const {
        WriteZip(staging() + "/pl4_plugins.zip", items);
    }
    // Steps run in the order given, and a hook's step number counts along this list from 0.
    InstallPlan plan(std::vector<PlanStep> steps) const {
        return {root(), staging(), std::move(steps)};
    }
    // The archive path carries the pl4_plugins/ prefix but the placed name does not: Pelorin4.vst
    // is taken from pl4_plugins/Pelorin4.vst and lands directly in the folder.
    static PlanStep place(const std::string& bundle, const std::string& folder) {
        return {PlanStep::Kind::Place, "pl4_plugins.zip", "pl4_plugins/" + bundle, bundle, folder};
    }
    // The caller is the user running the tests, who also owns the staged files, so ownership
    // checks pass. The second field is true for a run under pkexec; the third follows whether the
    // tests run as root. An empty hook lets each step go through.
    Status run(const InstallPlan& p, const PlanStepHook& hook = {}) const {
        return RunPlan(p, {static_cast<unsigned>(::getuid()), false, ::geteuid() == 0}, hook);
    }
    // Names in the folder that start with "." (what a run leaves behind).
    std::vector<std::string> hidden(const std::string& folder) const {
        std::vector<std::string> names;
        for (const std::string& name : NamesIn(root() + folder))
            if (name.front() == '.')
                names.push_back(name);
        return names;
    }

    TempDir dir;
};

// Modes are reduced to two kinds. A file with execute bits ends as 0755 and one without as 0644,
// so 04777 loses its setuid bit and its write access for others, 02710 loses setgid but gains read
// and execute for all, and 0666 becomes 0644.
TEST_F(PlanRunnerTest, PlacedBundlesGetPlainModesAndTheRunnersOwnerWhateverTheArchiveSays) {
    stagePlugins({ZipFolder("pl4_plugins/"), ZipFolder("pl4_plugins/Pelorin4.vst/"),
                  ZipFile("pl4_plugins/Pelorin4.vst/Contents/MacOS/Pelorin4", "new", 04777),
                  ZipFile("pl4_plugins/Pelorin4.vst/Contents/Info.plist", "p", 0666),
                  ZipFile("pl4_plugins/Pelorin4.vst/Contents/tool", "t", 02710),
                  ZipLink("pl4_plugins/Pelorin4.vst/Contents/Current", "MacOS"),
                  ZipFile("pl4_plugins/Other.vst/x", "not wanted")});
    // The archive's folders with their 0777 modes.
    installOld(placed(kVst, "Pelorin4.vst"));

    const Status ran = run(plan({place("Pelorin4.vst", kVst)}));

    ASSERT_TRUE(ran.ok()) << ran.message();
    const std::string bundle = placed(kVst, "Pelorin4.vst");
    EXPECT_EQ(marker(bundle), "new");
    EXPECT_EQ(ModeOf(bundle), 0755u);
    EXPECT_EQ(ModeOf(bundle + "/Contents"), 0755u);
    EXPECT_EQ(ModeOf(bundle + "/Contents/MacOS/Pelorin4"), 0755u);
    EXPECT_EQ(ModeOf(bundle + "/Contents/tool"), 0755u);
    EXPECT_EQ(ModeOf(bundle + "/Contents/Info.plist"), 0644u);
    // The link is kept as a link with its relative target, not replaced by a copy of the folder it
    // points to.
    EXPECT_EQ(fs::read_symlink(bundle + "/Contents/Current"), "MacOS");
    // The iterator does not follow folder links, and lstat looks at the link itself, so the link's
    // own owner is checked rather than its target's.
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid()) << entry.path();
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, 0u) << entry.path();
        }
    }
    // The whole folder listing is compared, dot names included. That covers two things at once:
    // Other.vst from the same archive was not placed, and no temporary folder stayed behind.
    EXPECT_EQ(NamesIn(root() + kVst), std::vector<std::string>{"Pelorin4.vst"});
}

// An archive's extra entries, and a piece of the message the run must give for them. Matching a
// piece leaves the wording around it free.
struct BrokenArchiveCase {
    std::string name;
    std::vector<ZipItem> items;
    std::string said;
};

// Deriving from the fixture as well as the parameter interface gives these cases the same helpers
// and a fresh scratch tree each.
class BrokenArchives : public PlanRunnerTest,
                       public ::testing::WithParamInterface<BrokenArchiveCase> {};

// The VST and the AU are placed from one archive; whatever is wrong with it,
// it is found before either old bundle moves.
TEST_P(BrokenArchives, LeaveEveryOldBundleInPlaceAndNothingBehind) {
    stagePlugins(GetParam().items);
    installOld(placed(kVst, "Pelorin4.vst"));
    installOld(placed(kAu, "Pelorin4.component"));

    // The AU goes first although its bundle is sound in each case. A runner that unpacked and
    // swapped one step at a time would already have replaced it when the VST turned out broken,
    // and its marker would then read "new".
    const Status ran = run(plan({place("Pelorin4.component", kAu), place("Pelorin4.vst", kVst)}));

    ASSERT_FALSE(ran.ok());
    EXPECT_NE(ran.message().find(GetParam().said), std::string::npos) << ran.message();
    EXPECT_EQ(marker(placed(kVst, "Pelorin4.vst")), "old");
    EXPECT_EQ(marker(placed(kAu, "Pelorin4.component")), "old");
    EXPECT_TRUE(hidden(kVst).empty());
    EXPECT_TRUE(hidden(kAu).empty());
}

// Puts a sound AU bundle ahead of the given entries, so a case fails because of what it adds or,
// with an empty list, because the VST is absent.
std::vector<ZipItem> Plugins(std::vector<ZipItem> more) {
    std::vector<ZipItem> items = ZipBundle("pl4_plugins/Pelorin4.component", "Pelorin4", "new");
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// The link cases differ in how they escape. From Contents, "../../.." passes Pelorin4.vst and then
// pl4_plugins, ending above both; "/etc" is absolute and leaves at once. In ThroughItsOwnLink the
// link C stays inside the bundle, but the next entry would be written through it, which is refused
// as well. ClimbingName never gets as far as a bundle, because the entry name itself holds "..".
INSTANTIATE_TEST_SUITE_P(
    Plan, BrokenArchives,
    ::testing::Values(
        BrokenArchiveCase{"WithoutTheVst", Plugins({}), "holds no bundle pl4_plugins/Pelorin4.vst"},
        BrokenArchiveCase{"VstIsAFile", Plugins({ZipFile("pl4_plugins/Pelorin4.vst", "x")}),
                          "is not a folder"},
        BrokenArchiveCase{"VstIsALink", Plugins({ZipLink("pl4_plugins/Pelorin4.vst", "/etc")}),
                          "is not a folder"},
        BrokenArchiveCase{"LinkLeavingTheBundle",
                          Plugins({ZipFile("pl4_plugins/Pelorin4.vst/Contents/x", "x"),
                                   ZipLink("pl4_plugins/Pelorin4.vst/Contents/up", "../../..")}),
                          "leads out of its bundle"},
        BrokenArchiveCase{"AbsoluteLink",
                          Plugins({ZipLink("pl4_plugins/Pelorin4.vst/etc", "/etc")}),
                          "leads out of its bundle"},
        BrokenArchiveCase{"ThroughItsOwnLink",
                          Plugins({ZipLink("pl4_plugins/Pelorin4.vst/C", "D"),
                                   ZipFile("pl4_plugins/Pelorin4.vst/C/x", "x")}),
                          "is a link or a file"},
        BrokenArchiveCase{"ClimbingName", Plugins({ZipFile("pl4_plugins/../x", "x")}),
                          "refused entry name"}),
    RowNames([](const BrokenArchiveCase& c) { return c.name; }));

// The plan mixes a replacement and a removal before the failing step, because each has to be
// undone from an old bundle set aside. The AU's marker is checked too, so it must read "old"
// wherever in its step the failure strikes.
TEST_F(PlanRunnerTest, AStepThatFailsPutsBackWhatTheStepsBeforeItReplacedAndRemoved) {
    stagePlugins(ZipPluginArchive([](const std::string&) { return "new"; }));
    installOld(placed(kVst, "Pelorin4.vst"));
    installOld(placed(kAu, "Pelorin4.component"));
    installOld(placed("/Applications", "Pelorin4.app"));

    const Status ran = run(plan({place("Pelorin4.vst", kVst),
                                 {PlanStep::Kind::Remove, "", "", "Pelorin4.app", "/Applications"},
                                 place("Pelorin4.component", kAu)}),
                           [](std::size_t step) {
                               // Step numbers start at 0, so 2 is the AU. The hook's error becomes
                               // the result of the run, with its message unchanged.
                               return step == 2 ? Status::Error("the third step failed") : Status();
                           });

    EXPECT_EQ(ran.message(), "the third step failed");
    EXPECT_EQ(marker(placed(kVst, "Pelorin4.vst")), "old");
    EXPECT_EQ(marker(placed(kAu, "Pelorin4.component")), "old");
    EXPECT_EQ(marker(placed("/Applications", "Pelorin4.app")), "old");
    // A rollback also has to clear its temporary folders, in the folder of the removed app as well
    // as in those of the plug-ins.
    for (const std::string& folder : {kVst, kAu, std::string("/Applications")})
        EXPECT_TRUE(hidden(folder).empty()) << folder;
}

// With no old bundle to restore, undoing the first step means deleting what it placed. The folder
// must end empty, not with the new bundle left in it.
TEST_F(PlanRunnerTest, ANewBundleGoesWhereThereWasNoneAndAFailureLaterTakesItOutAgain) {
    stagePlugins(ZipPluginArchive([](const std::string&) { return "new"; }));
    const Status ran =
        run(plan({place("Pelorin4.vst", kVst), place("Pelorin4.component", kAu)}),
            [](std::size_t step) { return step == 1 ? Status::Error("failed") : Status(); });
    EXPECT_FALSE(ran.ok());
    EXPECT_TRUE(NamesIn(root() + kVst).empty());
    EXPECT_TRUE(NamesIn(root() + kAu).empty());
}

// What a run killed between its renames leaves: an old bundle set aside with
// nothing in its place, a temporary folder with a new bundle that never went
// in, and one whose old bundle was swapped out already.
TEST_F(PlanRunnerTest, TheNextRunPutsBackWhatAKilledRunSetAsideAndRemovesItsTemporaries) {
    // The name after ".aside-" is the bundle's place in the folder above. Pelorin4.vst is missing
    // there, so this copy is the user's last one and has to go back.
    installOld(root() + kVst + "/.pelorin-plan-aaaaaa/.aside-Pelorin4.vst");
    // No ".aside-" entry here: the new bundle was unpacked but nothing was set aside for it, so
    // the temporary folder can be dropped whole.
    writeFile(root() + kAu + "/.pelorin-plan-bbbbbb/Pelorin4.component/new", "new");
    // Here a bundle stands in its place, so the copy set aside is the superseded one. Putting it
    // back would overwrite the bundle in place; it has to be deleted instead.
    installOld(placed("/Applications", "Pelorin4.app"));
    writeFile(root() + "/Applications/.pelorin-plan-cccccc/.aside-Pelorin4.app/old", "older");
    stagePlugins(ZipBundle("pl4_plugins/Pelorin4.aaxplugin", "Pelorin4", "new"));

    // The plan names a folder other than the three with leftovers, so the clean-up has to reach
    // folders that the current steps do not touch.
    const Status ran = run(
        plan({place("Pelorin4.aaxplugin", "/Library/Application Support/Avid/Audio/Plug-Ins")}));

    ASSERT_TRUE(ran.ok()) << ran.message();
    EXPECT_EQ(marker(placed(kVst, "Pelorin4.vst")), "old");
    EXPECT_EQ(NamesIn(root() + kVst), std::vector<std::string>{"Pelorin4.vst"});
    EXPECT_TRUE(NamesIn(root() + kAu).empty());
    EXPECT_EQ(marker(placed("/Applications", "Pelorin4.app")), "old");
    EXPECT_EQ(NamesIn(root() + "/Applications"), std::vector<std::string>{"Pelorin4.app"});
}

// A change made to the tree after the archive is staged and the old bundle planted, with a piece
// of the refusal it must cause.
struct RefusalCase {
    std::string name;
    // The system root, the staging folder, the test's folder.
    std::function<void(const std::string&, const std::string&, const std::string&)> arrange;
    std::string said;
};

// Checks before anything is touched: each refusal leaves the old bundle.
class PlanRefusals : public PlanRunnerTest, public ::testing::WithParamInterface<RefusalCase> {};

// Unlike a broken archive, these cases must also carry the code Refused. In the
// SystemFolderIsALink case the checks below read through the new link, so they still look at the
// moved folder with the old bundle in it.
TEST_P(PlanRefusals, LeaveTheSystemFoldersAsTheyWere) {
    stagePlugins(ZipPluginArchive([](const std::string&) { return "new"; }));
    installOld(placed(kVst, "Pelorin4.vst"));
    GetParam().arrange(root(), staging(), dir.path());

    const Status ran = run(plan({place("Pelorin4.vst", kVst)}));

    EXPECT_EQ(ran.code(), ErrorCode::Refused) << ran.message();
    EXPECT_NE(ran.message().find(GetParam().said), std::string::npos) << ran.message();
    EXPECT_EQ(marker(placed(kVst, "Pelorin4.vst")), "old");
    EXPECT_TRUE(hidden(kVst).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Plan, PlanRefusals,
    ::testing::Values(
        RefusalCase{"StagingThroughALink",
                    [](const std::string&, const std::string&, const std::string& d) {
                        // The folder is moved and a link put at its old name, so the staging path
                        // still leads to the same files. Just opening the path would succeed; the
                        // refusal comes from finding a link on the way.
                        fs::rename(d + "/home/Music", d + "/real-music");
                        fs::create_directory_symlink(d + "/real-music", d + "/home/Music");
                    },
                    "goes through the link Music"},
        RefusalCase{"ArchiveIsALink",
                    [](const std::string& root, const std::string& staging, const std::string& d) {
                        // The link leads to the sound archive itself, so the refusal is about the
                        // link and not about the content.
                        fs::rename(staging + "/pl4_plugins.zip", d + "/elsewhere.zip");
                        fs::create_symlink(d + "/elsewhere.zip", staging + "/pl4_plugins.zip");
                    },
                    "cannot open the archive pl4_plugins.zip"},
        RefusalCase{"ArchiveIsAFolder",
                    [](const std::string&, const std::string& staging, const std::string&) {
                        // A folder can be opened for reading like a file, so this case needs a
                        // check of its own on what was opened.
                        fs::remove(staging + "/pl4_plugins.zip");
                        fs::create_directory(staging + "/pl4_plugins.zip");
                    },
                    "is not a regular file"},
        RefusalCase{"SystemFolderIsALink",
                    [](const std::string& root, const std::string& staging, const std::string& d) {
                        fs::rename(root + "/Library/Audio", d + "/audio");
                        fs::create_directory_symlink(d + "/audio", root + "/Library/Audio");
                    },
                    "goes through the link Audio"}),
    RowNames([](const RefusalCase& c) { return c.name; }));

// The two halves give away one of the pair at a time, so each ownership check is seen to refuse by
// itself. The caller is user 1000 while the process runs as root.
TEST_F(PlanRunnerTest, AnArchiveOrStagingFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    stagePlugins(ZipPluginArchive([](const std::string&) { return "new"; }));
    installOld(placed(kVst, "Pelorin4.vst"));
    const InstallPlan p = plan({place("Pelorin4.vst", kVst)});
    const PlanCaller user{1000, false, true};

    // The staging folder now belongs to the caller, so the run gets past it and stops at the
    // archive, which is still root's.
    ASSERT_EQ(::chown(staging().c_str(), 1000, 1000), 0);
    Status ran = RunPlan(p, user);
    EXPECT_EQ(ran.code(), ErrorCode::Refused);
    EXPECT_NE(ran.message().find("the archive pl4_plugins.zip does not belong to user 1000"),
              std::string::npos)
        << ran.message();

    // The other way round: the archive is the caller's and the folder is root's, so the message
    // must name the staging folder.
    ASSERT_EQ(::chown(staging().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((staging() + "/pl4_plugins.zip").c_str(), 1000, 1000), 0);
    ran = RunPlan(p, user);
    EXPECT_NE(ran.message().find("the staging folder"), std::string::npos) << ran.message();
    EXPECT_EQ(marker(placed(kVst, "Pelorin4.vst")), "old");
}

// The same plan that run() accepts is refused once the second caller field says pkexec, because
// its root is the scratch folder and not "/".
TEST_F(PlanRunnerTest, UnderPkexecTheSystemRootIsTheRealOne) {
    const Status ran = RunPlan(plan({place("Pelorin4.vst", kVst)}),
                               {static_cast<unsigned>(::getuid()), true, false});
    EXPECT_EQ(ran.code(), ErrorCode::Refused);
    EXPECT_NE(ran.message().find("must be /"), std::string::npos) << ran.message();
}

// The folder a Linux manager runs from takes its own bundle when the caller
// names it, and nothing else; a run under pkexec takes no such folder.
TEST_F(PlanRunnerTest, TheExtraFolderTakesOnlyItsBundleAndOnlyWithoutPkexec) {
    const std::string opt = dir.file("opt");
    WriteZip(staging() + "/pl4_man.zip",
             ZipBundle("Pelorin4Manager.app", "Pelorin4Manager", "manager 1.2.8"));
    // The old version is a file at the top of the bundle, while the new one sits under
    // Contents/MacOS. If the bundles were merged instead of exchanged, both would be there
    // afterwards.
    writeFile(opt + "/Pelorin4Manager.app/pelorin-manager", "manager 1.2.7");
    // The root is "/" because opt is already a full path. It also meets the rule for pkexec, so
    // the UnderPkexec case gets as far as the check on the extra folder.
    const auto placeIn = [&](const std::string& bundle) {
        return InstallPlan{
            "/", staging(), {{PlanStep::Kind::Place, "pl4_man.zip", bundle, bundle, opt}}};
    };
    const unsigned self = ::getuid();
    const ExtraFolder extra{opt, "Pelorin4Manager.app"};
    struct Case {
        const char* name;
        InstallPlan plan;
        PlanCaller caller;
        ExtraFolder extra;
        const char* refusal; // nullptr: placed
    } cases[] = {
        {"NotNamedByTheCaller",
         placeIn("Pelorin4Manager.app"),
         {self, false, false},
         {},
         "not a system plug-in or applications folder"},
        {"AnotherBundle",
         placeIn("Pelorin4.app"),
         {self, false, false},
         extra,
         "takes no bundle but Pelorin4Manager.app"},
        {"UnderPkexec",
         placeIn("Pelorin4Manager.app"),
         {self, true, false},
         extra,
         "started by pkexec"},
        {"ItsBundle",
         placeIn("Pelorin4Manager.app"),
         {self, false, ::geteuid() == 0},
         extra,
         nullptr},
    };
    // The cases share one opt folder and run in the order listed. The refusals come first and each
    // expects version 1.2.7 still there; the case that places the bundle has to stay last, since
    // it replaces that file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status ran = RunPlan(c.plan, c.caller, {}, c.extra);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(ran.ok()) << ran.message();
            EXPECT_EQ(readFile(opt + "/Pelorin4Manager.app/Contents/MacOS/Pelorin4Manager"),
                      "manager 1.2.8");
            EXPECT_FALSE(fs::exists(opt + "/Pelorin4Manager.app/pelorin-manager"));
            EXPECT_EQ(NamesIn(opt), std::vector<std::string>{"Pelorin4Manager.app"});
            continue;
        }
        EXPECT_EQ(ran.code(), ErrorCode::Refused);
        EXPECT_NE(ran.message().find(c.refusal), std::string::npos) << ran.message();
        EXPECT_EQ(readFile(opt + "/Pelorin4Manager.app/pelorin-manager"), "manager 1.2.7");
    }
}

} // namespace
