/*
 * Checks in two table-driven suites how a package's download address comes about.
 * ChoosePackageLocation first picks one location string from a manifest section, guided by a
 * server mode and the state of the mirrors. BuildDownloadAddress then turns such a choice into the
 * URL and two flags of a job. A location is a code, a colon and a path; the alternate flag travels
 * with it because it decides whether the path gets an extension. The suites share no state, and
 * the second builds a fresh manifest, context and job for each row.
 */
#include "server/PackageLocation.h"

#include "model/TbxDownload.h"
#include "server/IniText.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;
using namespace pelorin::server;

namespace {

// The sections differ in which keys they have, so a fallback can be caused by a missing key as
// well as by a mirror that is down. OnlyL2 makes mode 1 move on to Location2 even while mirror 1
// is up.
const IniText LocationManifest("[General]\nVersion=412\n"
                               "[Both]\nLocation=1:prim\nLocation1=1:alt1\nLocation2=2:alt2\n"
                               "[OnlyL2]\nLocation=1:prim\nLocation2=2:alt2\n"
                               "[PrimaryOnly]\nLocation=1:prim\n"
                               "[NoLocation]\nName=x\n");

struct ChooseCase {
    const char* package;
    int serverMode;
    // Indexed by mirror number: status[1] governs Location1 and status[2] governs Location2. A
    // false at index 0 does not hold back an alternate, as OnlyL2 with {false, true, true} shows.
    std::array<bool, 3> status;
    const char* location;
    bool alternate;
};

class ChoosePackageLocationTest : public testing::TestWithParam<ChooseCase> {};

TEST_P(ChoosePackageLocationTest, ChoosesByServerModeAndMirrorState) {
    const ChooseCase& c = GetParam();
    PackageLocation chosen =
        ChoosePackageLocation(LocationManifest, c.package, c.serverMode, c.status);
    EXPECT_EQ(chosen.location, c.location);
    EXPECT_EQ(chosen.alternate, c.alternate);
}

constexpr std::array<bool, 3> AllUp{true, true, true};

// Mode 1 tries Location1 and then Location2, mode 2 the other way round, and an alternate counts
// only if its key exists and its mirror is up. Both in mode 1 with {true, false, true} passes over
// 1:alt1 and takes 2:alt2; with status[2] false as well it ends at 1:prim. Modes 0, 3 and -1 go
// straight to the primary.
INSTANTIATE_TEST_SUITE_P(
    Modes, ChoosePackageLocationTest,
    testing::Values(ChooseCase{"Both", 0, AllUp, "1:prim", false},
                    ChooseCase{"Both", 1, AllUp, "1:alt1", true},
                    ChooseCase{"Both", 1, {true, false, true}, "2:alt2", true},
                    ChooseCase{"Both", 1, {true, false, false}, "1:prim", false},
                    ChooseCase{"OnlyL2", 1, {false, true, true}, "2:alt2", true},
                    ChooseCase{"OnlyL2", 1, {true, true, false}, "1:prim", false},
                    ChooseCase{"Both", 2, AllUp, "2:alt2", true},
                    ChooseCase{"Both", 2, {false, true, false}, "1:alt1", true},
                    ChooseCase{"Both", 2, {true, false, false}, "1:prim", false},
                    ChooseCase{"Both", 3, AllUp, "1:prim", false},
                    ChooseCase{"Both", -1, AllUp, "1:prim", false},
                    ChooseCase{"PrimaryOnly", 1, AllUp, "1:prim", false},
                    ChooseCase{"NoLocation", 0, AllUp, "YYY", false}),
    RowNames([](const ChooseCase& c) {
        // This text is not usable as a test name by itself: three rows give Both_mode1, and mode
        // -1 brings in a minus sign, while GoogleTest wants unique names of letters, digits and
        // underscores. It therefore goes through RowNames.
        return std::string(c.package) + "_mode" + std::to_string(c.serverMode);
    }));

// The code before the colon picks the base URL here. Entry 3 exists, yet the code 3 rows expect
// the account server, which proves that this code bypasses the table. Code 7 has no entry, so XXX
// stands where the base would be.
const IniText Locations("[Locations]\n1=https://cdn.example.com/files/\n"
                        "2=https://eu.MirrorHost.net/p4/\n3=https://unused.example.com/\n"
                        "[Priority]\nMode=1\n");

struct AddressCase {
    const char* name;
    const char* packageKeys; // lines of the package section [P]
    // Decides the version suffix: MACAPP, WINVST32 and WINVST64 get one unless the section says
    // NoSuffixing=1; MAIN and AAX get none.
    const char* target;
    PackageLocation location;
    const char* url;
    bool soundsOnly;
    bool handleRedirect;
};

class BuildDownloadAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(BuildDownloadAddressTest, FillsUrlAndFlags) {
    const AddressCase& c = GetParam();
    // No row gives [P] a Version, so the 412 in an expected URL can only come from [General].
    const IniText manifest("[General]\nVersion=412\n[P]\n" + std::string(c.packageKeys));
    // The ampersand must reach the URL as %26, or it would end the EID parameter early. Host words
    // match anywhere in the URL and in either case: mirrorhost finds eu.MirrorHost.net, and zz
    // finds the path ZZ/kit.
    const AddressContext context{"https://acct.example.com/", "ABCDk&y", {"mirrorhost", "", "zz"}};
    TbxDownload job;
    job.Target = c.target;
    // A reused slot must not keep the flags of its last job.
    job.SoundsOnly = true;
    job.HandleRedirect = true;

    BuildDownloadAddress(manifest, "P", Locations, c.location, context, job);

    EXPECT_EQ(job.URL, c.url);
    EXPECT_EQ(job.SoundsOnly, c.soundsOnly);
    EXPECT_EQ(job.HandleRedirect, c.handleRedirect);
}

// The suffix comes before the extension: app/pl4 for MACAPP becomes app/pl4_412.bxp4. An alternate
// gets the suffix but no extension, hence pl4app.zip_412. With code 3 the path becomes the DID
// parameter, again without an extension. Convert=1 changes the extension to .bxp3 and sets both
// flags; Convert=2 does neither.
INSTANTIATE_TEST_SUITE_P(
    Rules, BuildDownloadAddressTest,
    testing::Values(
        AddressCase{"PathWithExtension",
                    "",
                    "MAIN",
                    {"1:sounds/kit", false},
                    "https://cdn.example.com/files/sounds/kit.bxp4",
                    false,
                    false},
        AddressCase{"MacAppSuffix",
                    "",
                    "MACAPP",
                    {"1:app/pl4", false},
                    "https://cdn.example.com/files/app/pl4_412.bxp4",
                    false,
                    false},
        AddressCase{"WinVst64Suffix",
                    "",
                    "WINVST64",
                    {"1:vst", false},
                    "https://cdn.example.com/files/vst_412.bxp4",
                    false,
                    false},
        AddressCase{"WinVst32Suffix",
                    "",
                    "WINVST32",
                    {"1:vst", false},
                    "https://cdn.example.com/files/vst_412.bxp4",
                    false,
                    false},
        AddressCase{"NoSuffixing",
                    "NoSuffixing=1\n",
                    "MACAPP",
                    {"1:app/pl4", false},
                    "https://cdn.example.com/files/app/pl4.bxp4",
                    false,
                    false},
        AddressCase{"OtherTargetsNoSuffix",
                    "",
                    "AAX",
                    {"1:aax", false},
                    "https://cdn.example.com/files/aax.bxp4",
                    false,
                    false},
        AddressCase{"ConvertIsSoundOnly",
                    "Convert=1\n",
                    "MAIN",
                    {"1:old/kit", false},
                    "https://cdn.example.com/files/old/kit.bxp3",
                    true,
                    true},
        AddressCase{"ConvertOtherValueIsNot",
                    "Convert=2\n",
                    "MAIN",
                    {"1:kit", false},
                    "https://cdn.example.com/files/kit.bxp4",
                    false,
                    false},
        AddressCase{"ConvertAlternateNoExtension",
                    "Convert=1\n",
                    "MAIN",
                    {"1:old/kit.zip", true},
                    "https://cdn.example.com/files/old/kit.zip",
                    true,
                    true},
        AddressCase{"AlternateOnMirrorHost",
                    "",
                    "MACAPP",
                    {"2:pl4app.zip", true},
                    "https://eu.MirrorHost.net/p4/pl4app.zip_412",
                    false,
                    true},
        AddressCase{"ServerScript",
                    "PID=77\n",
                    "MAIN",
                    {"3:XYZ", false},
                    "https://acct.example.com/pl4_main.php?COM=13&EID=ABCDk%26y&PID=77&DID=XYZ",
                    false,
                    true},
        AddressCase{"ServerScriptSuffixJoinsDid",
                    "PID=77\n",
                    "MACAPP",
                    {"3:XYZ", false},
                    "https://acct.example.com/pl4_main.php?COM=13&EID=ABCDk%26y&PID=77&DID=XYZ_412",
                    false,
                    true},
        AddressCase{
            "ServerScriptEncodesValues",
            "PID=7 7\n",
            "MAIN",
            {"3:a&b", false},
            "https://acct.example.com/pl4_main.php?COM=13&EID=ABCDk%26y&PID=7%207&DID=a%26b",
            false,
            true},
        AddressCase{"ServerScriptWithoutPid",
                    "",
                    "MAIN",
                    {"3:XYZ", false},
                    "https://acct.example.com/pl4_main.php?COM=13&EID=ABCDk%26y&PID=XXX&DID=XYZ",
                    false,
                    true},
        AddressCase{
            "UnknownCodeGivesXXX", "", "MAIN", {"7:kit", false}, "XXXkit.bxp4", false, false},
        AddressCase{"HostWordInPath",
                    "",
                    "MAIN",
                    {"1:ZZ/kit", false},
                    "https://cdn.example.com/files/ZZ/kit.bxp4",
                    false,
                    true}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

} // namespace
