/*
 * Checks how zip archives are unpacked next to themselves and how folders left by an interrupted
 * expansion are cleared away. The fixture writes an archive made of small in-memory items into an
 * Installer folder below a temporary directory, and the test then expands it there. Success is
 * judged by reading files, modes and links back; refusal is judged by listing the folder, which
 * must hold the archive and nothing new. Two parameterised suites reuse the fixture for archives
 * that must be refused, and fill in the real path of a folder outside at run time.
 */
#include "install/elevated/ArchiveExpander.h"

#include "ParamName.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace pelorin::base;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

// Asks for the status of the path itself, so a link would report its own mode and not its
// target's. The mask keeps the set-id bits as well as rwx, so a surviving 04755 would differ from
// 0755.
fs::perms Mode(const std::string& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

class ArchiveExpanderTest : public ::testing::Test {
  protected:
    // Returns the full path of the archive, ready to hand to ExpandArchiveBeside. The folder has
    // to exist before the archive is written, because a fresh TempDir has no Installer folder.
    std::string zip(const std::string& name, const std::vector<ZipItem>& items) {
        const std::string path = dir.file("Installer/" + name);
        fs::create_directories(dir.file("Installer"));
        WriteZip(path, items);
        return path;
    }
    // Without an argument this is the folder itself, with no trailing slash.
    std::string installer(const std::string& relative = "") const {
        return dir.file("Installer") + (relative.empty() ? "" : "/" + relative);
    }

    TempDir dir;
};

} // namespace

TEST_F(ArchiveExpanderTest, ASingleTopLevelFolderComesOutAsItIsWithModesAndLinks) {
    // The callback supplies the content of a bundle's executable. Returning the bundle name makes
    // each file tell which bundle it came from, which the first check after the expansion relies
    // on.
    std::vector<ZipItem> items = ZipPluginArchive([](const std::string& bundle) { return bundle; });
    items.push_back(ZipLink("pl4_plugins/Pelorin4.vst/Contents/Current", "MacOS"));
    items.push_back(ZipFile("pl4_plugins/setid", "x", 04755));
    // A link deeper inside a bundle than the paths used afterwards stays.
    const Status status =
        ExpandArchiveBeside(zip("pl4_plugins.zip", items), {installer("pl4_plugins/Pelorin4.vst")});
    ASSERT_TRUE(status.ok()) << status.message();

    const std::string vst = installer("pl4_plugins/Pelorin4.vst");
    EXPECT_EQ(readFile(vst + "/Contents/MacOS/Pelorin4"), "Pelorin4.vst");
    EXPECT_EQ(Mode(vst + "/Contents/MacOS/Pelorin4"), fs::perms(0755));
    EXPECT_EQ(Mode(vst + "/Contents/Info.plist"), fs::perms(0644));
    EXPECT_TRUE(fs::is_symlink(vst + "/Contents/Current"));
    // The link still holds the relative text from the archive, so it keeps working when the bundle
    // is moved as a whole.
    EXPECT_EQ(fs::read_symlink(vst + "/Contents/Current"), "MacOS");
    EXPECT_EQ(Mode(installer("pl4_plugins/setid")), fs::perms(0755)) << "set-id bits dropped";
    EXPECT_TRUE(fs::is_directory(installer("pl4_plugins/Pelorin4.aaxplugin/Contents/MacOS")));
    // The full listing also proves that the archive was kept and that no working folder was left
    // beside it.
    EXPECT_EQ(NamesIn(installer()), (std::vector<std::string>{"pl4_plugins", "pl4_plugins.zip"}));
}

TEST_F(ArchiveExpanderTest, SeveralTopLevelItemsGoIntoAFolderNamedAfterTheArchive) {
    // Two real top-level items, a.txt and b, call for a folder of their own, here "bits" from
    // bits.zip. The __MACOSX entries must not come out with them.
    const Status status = ExpandArchiveBeside(
        zip("bits.zip", {ZipFile("a.txt", "a"), ZipFile("b/c.txt", "c"), ZipFolder("__MACOSX/"),
                         ZipFile("__MACOSX/._a.txt", "resource fork")}));
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(installer("bits/a.txt")), "a");
    EXPECT_EQ(readFile(installer("bits/b/c.txt")), "c");
    EXPECT_EQ(NamesIn(installer("bits")), (std::vector<std::string>{"a.txt", "b"}));
    EXPECT_EQ(NamesIn(installer()), (std::vector<std::string>{"bits", "bits.zip"}));
}

// A bundle left from an earlier run must not be what gets moved on.
TEST_F(ArchiveExpanderTest, AnItemOfTheSameNameIsReplaced) {
    writeFile(installer("Pelorin4.app/Contents/MacOS/Pelorin4"), "old");
    // This file exists in the old bundle alone. If the new bundle were merged over the old one it
    // would survive, so its absence proves a replacement.
    writeFile(installer("Pelorin4.app/Contents/stale"), "old");
    const Status status =
        ExpandArchiveBeside(zip("pl4_aps.zip", ZipBundle("Pelorin4.app", "Pelorin4", "new")));
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(installer("Pelorin4.app/Contents/MacOS/Pelorin4")), "new");
    EXPECT_FALSE(fs::exists(installer("Pelorin4.app/Contents/stale")));
}

struct EscapeCase {
    // OUTSIDE in an entry's name or content is a placeholder: the temporary path is not known yet
    // when the parameter list is built.
    std::string name;
    std::vector<ZipItem> items;
};

class EscapingArchives : public ArchiveExpanderTest,
                         public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapingArchives, AreRefusedAndLeaveNothingBehind) {
    const std::string outside = dir.file("outside");
    fs::create_directories(outside);
    std::vector<ZipItem> items = GetParam().items;
    // Both fields are filled in, because the absolute case carries the path in the entry's name
    // and the link case carries it in the content, which is the link's target.
    for (ZipItem& item : items) {
        item.name = std::regex_replace(item.name, std::regex("OUTSIDE"), outside);
        item.content = std::regex_replace(item.content, std::regex("OUTSIDE"), outside);
    }
    EXPECT_FALSE(ExpandArchiveBeside(zip("evil.zip", items)).ok());
    EXPECT_TRUE(fs::is_empty(outside));
    // Seen from the Installer folder, both "../escape.txt" and "pl4/../../escape.txt" come out
    // here. A file landing one level lower would show in the listing below.
    EXPECT_FALSE(fs::exists(dir.file("escape.txt")));
    // Some cases have a harmless entry first. It must not remain either: a refusal concerns the
    // whole archive.
    EXPECT_EQ(NamesIn(installer()), std::vector<std::string>{"evil.zip"});
}

// In DotDotInside the first ".." only cancels pl4 and the second one leaves the folder. In
// ThroughItsOwnLink no name looks odd by itself; the way out exists only once the earlier link
// entry has been created.
INSTANTIATE_TEST_SUITE_P(
    Zip, EscapingArchives,
    ::testing::Values(
        EscapeCase{"DotDot", {ZipFile("pl4/ok.txt", "ok"), ZipFile("../escape.txt", "x")}},
        EscapeCase{"DotDotInside", {ZipFile("pl4/../../escape.txt", "x")}},
        EscapeCase{"Absolute", {ZipFile("pl4/ok.txt", "ok"), ZipFile("OUTSIDE/escape.txt", "x")}},
        EscapeCase{"ThroughItsOwnLink",
                   {ZipFolder("pl4/"), ZipLink("pl4/out", "OUTSIDE"),
                    ZipFile("pl4/out/escape.txt", "x")}}),
    RowNames([](const EscapeCase& c) { return c.name; }));

// Links that the moves afterwards would go through: the elevated step names
// installer/pl4_plugins/Pelorin4.vst and installer/Pelorin4.app.
struct LinkOnPathCase {
    std::string name;
    std::string archive;
    std::vector<ZipItem> items; // "OUTSIDE" stands for a folder outside
    std::string named;          // below the installer folder
};

class LinksOnNamedPaths : public ArchiveExpanderTest,
                          public ::testing::WithParamInterface<LinkOnPathCase> {};

TEST_P(LinksOnNamedPaths, AreRefusedAndNothingIsPlaced) {
    const std::string outside = dir.file("outside");
    // A real bundle stands at the link's target, so following the link would succeed and reach
    // this file instead of failing for want of a target.
    writeFile(outside + "/Pelorin4.vst/Contents/Info.plist", "theirs");
    std::vector<ZipItem> items = GetParam().items;
    for (ZipItem& item : items)
        item.content = std::regex_replace(item.content, std::regex("OUTSIDE"), outside);

    const Status status =
        ExpandArchiveBeside(zip(GetParam().archive, items), {installer(GetParam().named)});

    EXPECT_FALSE(status.ok());
    // The message has to mention the link; otherwise an unrelated failure, such as an unreadable
    // archive, would pass as the refusal wanted here.
    EXPECT_NE(status.message().find("link"), std::string::npos) << status.message();
    EXPECT_EQ(NamesIn(installer()), std::vector<std::string>{GetParam().archive});
    EXPECT_EQ(readFile(outside + "/Pelorin4.vst/Contents/Info.plist"), "theirs");
}

// The second case names a path that has nothing to do with the link, yet a link as the sole
// top-level item is still refused. In the last case two items lead to a pl4_aps folder, so the
// link lies in the middle of the named path and not at its end.
INSTANTIATE_TEST_SUITE_P(Zip, LinksOnNamedPaths,
                         ::testing::Values(LinkOnPathCase{"TheOnlyItem",
                                                          "pl4_plugins.zip",
                                                          {ZipLink("pl4_plugins", "OUTSIDE")},
                                                          "pl4_plugins/Pelorin4.vst"},
                                           LinkOnPathCase{"TheOnlyItemWithNoPathNamed",
                                                          "pl4_plugins.zip",
                                                          {ZipLink("pl4_plugins", "OUTSIDE")},
                                                          "elsewhere/x"},
                                           LinkOnPathCase{"TheBundle",
                                                          "pl4_plugins.zip",
                                                          {ZipFolder("pl4_plugins/"),
                                                           ZipLink("pl4_plugins/Pelorin4.vst",
                                                                   "OUTSIDE/Pelorin4.vst")},
                                                          "pl4_plugins/Pelorin4.vst"},
                                           LinkOnPathCase{"InAFolderNamedAfterTheArchive",
                                                          "pl4_aps.zip",
                                                          {ZipFile("readme.txt", "x"),
                                                           ZipLink("Pelorin4.app", "OUTSIDE")},
                                                          "pl4_aps/Pelorin4.app/Contents"}),
                         RowNames([](const LinkOnPathCase& c) { return c.name; }));

// One entry, or several that stay under the limit each.
TEST_F(ArchiveExpanderTest, EntriesInflatingPastTheLimitAreRefused) {
    // 70 MiB in one entry passes the limit alone. Split by three, each entry holds 24466773 bytes,
    // well under 64 MiB, so only a running total over the entries can refuse the archive.
    for (const int entries : {1, 3}) {
        std::vector<ZipItem> items = {ZipFolder("pl4_plugins/")};
        for (int i = 0; i < entries; ++i)
            items.push_back(ZipFile("pl4_plugins/bomb" + std::to_string(i),
                                    std::string((70u << 20) / entries, '\0')));
        const Status status = ExpandArchiveBeside(zip("pl4_plugins.zip", items));
        EXPECT_FALSE(status.ok());
        EXPECT_NE(status.message().find("inflates past 64 MiB"), std::string::npos)
            << status.message();
        // The second round works in the same folder as the first, so this also shows that the
        // first refusal left nothing for it to trip over.
        EXPECT_EQ(NamesIn(installer()), std::vector<std::string>{"pl4_plugins.zip"});
    }
}

// What a kill during an expansion leaves; the next start removes it.
TEST_F(ArchiveExpanderTest, LeftoverExpansionFoldersAreRemovedAndNothingElse) {
    writeFile(installer(".expanding-Ab3xZ9/pl4_plugins/big"), "half");
    writeFile(dir.file("outside/keep"), "x");
    // Link01 and file01 have six characters after the dash, like the folder that goes, so their
    // names would fit. They stay because one is a link and the other a plain file.
    fs::create_directory_symlink(dir.file("outside"), installer(".expanding-Link01"));
    writeFile(installer(".expanding-notes"), "the user's");
    writeFile(installer(".expanding-file01"), "not a folder");

    EXPECT_TRUE(RemoveLeftoverExpansions(installer()).ok());

    // The expected order is by character code, which puts the capital L before the small f.
    EXPECT_EQ(
        NamesIn(installer()),
        (std::vector<std::string>{".expanding-Link01", ".expanding-file01", ".expanding-notes"}));
    // The link was not followed either: the folder it points to keeps its content.
    EXPECT_EQ(readFile(dir.file("outside/keep")), "x");
    // A folder that does not exist has nothing to clear, which counts as success.
    EXPECT_TRUE(RemoveLeftoverExpansions(dir.file("none")).ok());
}

TEST_F(ArchiveExpanderTest, AMissingOrBrokenArchiveFails) {
    EXPECT_FALSE(ExpandArchiveBeside(installer("none.zip")).ok());
    writeFile(installer("broken.zip"), "not a zip at all");
    EXPECT_FALSE(ExpandArchiveBeside(installer("broken.zip")).ok());
    // Neither failure may leave an output folder, not even an empty one.
    EXPECT_EQ(NamesIn(installer()), std::vector<std::string>{"broken.zip"});
}
