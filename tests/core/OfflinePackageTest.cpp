#include "app/OfflinePackage.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

// What holds an "Offline" folder, and a key.dat in it: the data folder, the
// program's folder (with the Debian package, /usr/bin).
struct LookupCase {
    const char* name;
    const char* dataKey;            // nullptr: no package there; "": a package without the file
    const char* programKey;         // likewise
    std::vector<std::string> found; // "data", "program", in the order they are read
    const char* key;
};

class OfflinePackageTest : public testing::TestWithParam<LookupCase> {
  protected:
    TempDir dir;
};

TEST_P(OfflinePackageTest, TheDataFolderComesFirstThenTheProgramsFolder) {
    const LookupCase& c = GetParam();
    const std::string data = dir.file("home/Library/Application Support/Pelorin4Install");
    const std::string program = dir.file("usr/bin");
    for (const auto& [folder, key] :
         {std::pair{data, c.dataKey}, std::pair{program, c.programKey}}) {
        fs::create_directories(folder);
        if (key == nullptr) {
            writeFile(folder + "/Offline", "a file of the name is no package");
            continue;
        }
        fs::create_directories(folder + "/Offline");
        if (*key != '\0')
            writeFile(folder + "/Offline/key.dat", key);
    }

    const std::vector<std::string> found = FindOfflinePackages(data, program + "/pelorin-manager");

    std::vector<std::string> expected;
    for (const std::string& place : c.found)
        expected.push_back((place == "data" ? data : program) + "/Offline");
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ReadOfflineFile(found, "key.dat"), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, OfflinePackageTest,
    testing::Values(
        LookupCase{"Neither", nullptr, nullptr, {}, ""},
        LookupCase{"InTheDataFolder", "DATA", nullptr, {"data"}, "DATA"},
        LookupCase{"BesideTheProgram", nullptr, "PROGRAM", {"program"}, "PROGRAM"},
        LookupCase{"BothTheDataFolderFirst", "DATA", "PROGRAM", {"data", "program"}, "DATA"},
        // Packaging's files in the data folder, the key carried beside.
        LookupCase{"AFileTheDataFolderLacks", "", "PROGRAM", {"data", "program"}, "PROGRAM"}),
    RowNames([](const LookupCase& c) { return std::string(c.name); }));

// A program started by a bare name has no folder to look beside; "/Offline"
// at the top of the file system is not its folder.
TEST(OfflinePackage, AProgramPathWithoutAFolderLooksInTheDataFolderOnly) {
    EXPECT_EQ(OfflinePackagePlaces("/home/u/data", "pelorin-manager"),
              (std::vector<std::string>{"/home/u/data/Offline"}));
    EXPECT_EQ(OfflinePackagePlaces("/home/u/data", "/usr/bin/pelorin-manager"),
              (std::vector<std::string>{"/home/u/data/Offline", "/usr/bin/Offline"}));
}

} // namespace
