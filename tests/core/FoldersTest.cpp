#include "model/Folders.h"
#include "install/elevated/HfsPath.h"
#include "install/run/PackageCache.h"
#include "model/TbxDownload.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pelorin::model;
using namespace pelorin::install;

namespace {

struct HomeCase {
    std::string home;
    std::string normal;
};

class NormalHomeTest : public testing::TestWithParam<HomeCase> {};

// Every folder is built on the home as given; a "." element, a doubled or a
// trailing "/" must not reach them (the elevated step's HFS form of the
// Music folder refuses a "." element), and a backslash is a character of a
// name like any other.
TEST_P(NormalHomeTest, FoldersAreBuiltOnTheLexicallyNormalHome) {
    const HomeCase& c = GetParam();
    EXPECT_EQ(NormalHome(c.home), c.normal);
    const Folders f = MakeFolders(c.home, "");
    EXPECT_EQ(f.Home, c.normal);
    const std::string below = c.normal == "/" ? "" : c.normal;
    EXPECT_EQ(f.Music, below + "/Music");
    EXPECT_EQ(f.Installer, below + "/Music/Pelorin4/Installer");
    EXPECT_EQ(f.Data, below + "/Library/Application Support/Pelorin4Install");
    EXPECT_EQ(InstallerSibling(f, "log.bak"), below + "/Music/Pelorin4/Installer/log.bak");
}

const std::string Cwd = std::filesystem::current_path().string();

INSTANTIATE_TEST_SUITE_P(
    Spellings, NormalHomeTest,
    testing::Values(HomeCase{"/home/ann", "/home/ann"}, HomeCase{"/home/ann/", "/home/ann"},
                    HomeCase{"/home//ann", "/home/ann"}, HomeCase{"//home/ann", "/home/ann"},
                    HomeCase{"/home/./ann", "/home/ann"}, HomeCase{"/home/ann/.", "/home/ann"},
                    HomeCase{"/home/x/../ann", "/home/ann"}, HomeCase{"/home/a\\nn", "/home/a\\nn"},
                    HomeCase{"/home/ann\\", "/home/ann\\"}, HomeCase{"/", "/"}, HomeCase{"", "/"},
                    HomeCase{"rel/ann", Cwd + "/rel/ann"},
                    // A name that holds the settings file's name stays whole.
                    HomeCase{"/home/installer.ini", "/home/installer.ini"}),
    RowNames([](const HomeCase& c) { return c.home; }));

// The elevated step finds the staged archives by the Music folder's HFS form
// ("path to music folder as text") and turns it back into a POSIX path: that
// path must be exactly the one the archives were staged at.
TEST(FoldersTest, TheStagedArchiveTheElevatedStepOpensIsTheOneInTheHome) {
    for (const std::string home :
         {"/home/ann", "/home/./ann/", "/home//ann", "/home/a\\b", "/home/a:b", "/home/a\\b/./"}) {
        const Folders f = MakeFolders(home, "");
        const auto posix =
            HfsToPosix(PosixToHfs(f.Music, true) + "Pelorin4:Installer:pl4_plugins.zip");
        ASSERT_TRUE(posix.ok()) << home << ": " << posix.message();
        EXPECT_EQ(posix.value(), f.Installer + "/pl4_plugins.zip") << home;
    }
}

// A backslash in the cache folder's path is part of a name there; only the
// package's own name is the manifest's to write with either separator.
TEST(FoldersTest, TheCachedPackageIsInTheCacheFolderWhateverItsPathHolds) {
    TbxDownload job;
    job.dName = "PL4_Core";
    EXPECT_EQ(CachedPackagePath("/home/a\\b/cache", job), "/home/a\\b/cache/PL4_Core.bxp4");
    job.SoundsOnly = true;
    EXPECT_EQ(CachedPackagePath("/home/a\\b/cache", job), "/home/a\\b/cache/PL4_Core.bxp3");
}

} // namespace
