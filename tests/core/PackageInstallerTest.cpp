#include "install/package/PackageInstaller.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/worker/RunReport.h"
#include "install/package/EntryDestination.h"
#include "install/package/InflateLimit.h"
#include "install/package/PackageWriter.h"
#include "model/Folders.h"
#include "model/Switches.h"
#include "model/TbxDownload.h"

#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace {

// Keeps the action texts in call order, so a test can compare the whole sequence or look at the
// last one. A call to AddError fails the running test, because failures are expected in the
// returned Status instead.
class RecordingReport final : public RunReport {
  public:
    void setLastAction(const std::string& text) override { actions.push_back(Cut(text)); }
    // The run adds a package's failure to its error text, once.
    void AddError(const std::string& text) override {
        // ADD_FAILURE marks the test as failed without leaving the function, so the installation
        // runs on and the later checks still report.
        ADD_FAILURE() << "the installer reported on the side: " << text;
    }

    std::vector<std::string> actions;
};

// Puts the length of the index in front of it as four bytes, lowest byte first. An index of 300
// bytes (0x12C) gets the prefix 2C 01 00 00.
std::string headerFor(const std::string& index) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>(static_cast<std::uint32_t>(index.size()) >> (8 * i));
    return header + index;
}

// The zlib stream of one entry, as the package writer makes it.
std::string Deflated(const std::string& content) {
    // A package with a single entry is the length prefix, the index and then just that entry's
    // stream, so cutting off the first two parts leaves the stream.
    const std::string package = MakePackageBytes({{"x", content}});
    std::uint32_t n = 0;
    // Reads the prefix back in the byte order headerFor uses. The cast to unsigned char matters
    // where char is signed: a byte such as 0x80 would otherwise be sign-extended and set the upper
    // bits of n.
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t(static_cast<unsigned char>(package[i])) << (8 * i);
    return package.substr(4 + n);
}

// A package made of given streams, so a test can put a damaged one in.
std::string RawPackage(const std::vector<std::pair<std::string, std::string>>& streams) {
    // The index has one "name~size" line per entry, and the streams follow in the same order
    // without gaps. An entry "a.txt" with a stream of 10 bytes gives the line "a.txt~10" plus CR
    // LF, 10 characters in all, so the prefix is 0A 00 00 00.
    std::string index;
    std::string data;
    for (const auto& [name, stream] : streams) {
        // The size is that of the stream as stored, not of the inflated content; it says where the
        // next entry's stream begins.
        index += name + "~" + std::to_string(stream.size()) + "\r\n";
        data += stream;
    }
    return headerFor(index) + data;
}

// Bytes that differ at every position, across read blocks.
std::string Pattern(std::size_t size) {
    // i * 7 alone would repeat after 256 bytes. Adding i / 251 shifts the later rounds: byte 0 is
    // 0, while byte 256 is 1792 + 1, which is 1 after the cut to a char. A block copied twice or
    // left out therefore shows up in a comparison.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// googletest makes a new fixture object for each test and each parameter row, so folders, log,
// report and staged flags start fresh. Within one test they carry over from one install() to the
// next.
class PackageInstallerTest : public testing::Test {
  protected:
    PackageInstallerTest() {
        // Both the user's and the system-wide folders lie below the temporary root, so a file
        // placed in either is found by writtenFiles() and the real machine is left alone.
        folders = MakeFolders(root.file("home"), root.file("system"));
        folders.PreviousVersionData = root.file("pl3data");
        // Tests change folders, switches and installerIni after this point and expect the next
        // installation to follow the new values.
        installer = std::make_unique<PackageInstaller>(folders, switches, installerIni, log);
        // The run start moves the cache once the installer exists.
        folders.Cache = folders.Data + "/cache";
        fs::create_directories(folders.Cache);
        fs::create_directories(folders.Installer);
        // A fatal ASSERT returns from the enclosing function, which a constructor does not allow,
        // so this is an EXPECT.
        EXPECT_TRUE(log.open(root.file("log.txt")));
    }

    // True when the package counts as installed; `installed` tells why not.
    bool install(const std::string& bytes, const std::string& target = "MAIN",
                 const std::string& fileName = "Pkg.bxp4", bool soundsOnly = false) {
        packagePath = folders.Cache + "/" + fileName;
        writeFile(packagePath, bytes);
        // Registered before the installer runs, so writtenFiles() leaves the package itself out
        // whether or not the installation succeeds.
        packages.insert(packagePath);
        TbxDownload job;
        job.Target = target;
        // The name up to the first dot: "Pkg.bxp4" gives "Pkg". Without a dot, find returns npos
        // and substr keeps the whole name.
        job.dName = fileName.substr(0, fileName.find('.'));
        job.SoundsOnly = soundsOnly;
        // Each call overwrites `installed`. After two installations in one test, message() and
        // code() speak of the second, so the first has to be checked through the return value.
        installed = installer->InstallPackage(report, packagePath, job);
        return installed.ok();
    }

    // Every file below the test's root (links are not followed) apart from
    // the packages and the log, relative to the root: whatever was written
    // anywhere, also where it must not be.
    std::set<std::string> writtenFiles() const {
        std::set<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(root.path())) {
            const std::string path = item.path().string();
            // The link test has to come along with the file test, because is_regular_file follows
            // links and would count a link to a file as a file. Folders are passed over too, so an
            // empty folder left behind does not show in the result.
            if (item.is_symlink() || !item.is_regular_file() || packages.count(path) != 0 ||
                path == root.file("log.txt"))
                continue;
            // The extra 1 drops the slash after the root, so the names can be compared with
            // Product and the other relative constants.
            files.insert(path.substr(root.path().size() + 1));
        }
        return files;
    }

    // Compares whole lines. Use logHasPrefix where the end of a line varies, such as a stream size
    // or the reason a decompression failed.
    bool logHas(const std::string& line) const {
        const auto lines = log.LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool logHasPrefix(const std::string& prefix) const {
        const auto lines = log.LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return StartsWith(l, prefix); });
    }

    TempDir root;
    Folders folders;
    Switches switches;
    IniFile installerIni;
    Log log;
    RecordingReport report;
    Status installed;
    // Declared after the folders, switches, settings and log it is constructed with. Members are
    // destroyed in reverse order, so the installer goes before the objects it was given.
    std::unique_ptr<PackageInstaller> installer;
    std::string packagePath;
    // Collects the packages of all install() calls in the test, while packagePath holds just the
    // latest.
    std::set<std::string> packages;
};

// Relative to the test's root and ending in a slash: append a name, then use root.file() for the
// full path, or compare directly with writtenFiles().
const std::string Product = "home/Music/Pelorin4/";
const std::string Data = "home/Library/Application Support/Pelorin4Install/";

// ---------------------------------------------------------------- entry rules

struct EntryCase {
    // Becomes the test's name, so it has to be unique within the suite and made of letters, digits
    // and underscores.
    const char* name;
    const char* target;
    const char* packageFile;
    const char* entry;
    std::string written; // relative to the root; empty: nothing is written
    const char* logLine; // the beginning of a line the log holds, or nullptr
    // From here on the members have defaults and the rows fill them by position. A row that needs
    // a late one must spell out those before it, and a new member in the middle would shift the
    // values of existing rows.
    unsigned mode = 0644;
    bool soundsOnly = false;
    bool usePL3 = false;
    bool noPreviousData = false;
    bool installAAX = false;
    bool packaging = false;
};

class EntryRulesTest : public PackageInstallerTest,
                       public testing::WithParamInterface<EntryCase> {};

// Installs a package with a single entry under the row's settings. An entry that is passed over
// still counts as success: the message stays empty and the completion line is logged for each row.
TEST_P(EntryRulesTest, PlacesOrPassesOverTheEntry) {
    const EntryCase& c = GetParam();
    ASSERT_TRUE(installerIni.writeBool("General", "UsePL3", c.usePL3).ok());
    // Cleared after the installer was constructed, so the row also depends on the folder being
    // looked up at installation time.
    if (c.noPreviousData)
        folders.PreviousVersionData.clear();
    switches.InstallAAX = c.installAAX;
    switches.CreateOffline = c.packaging;
    const std::string content = "payload of " + std::string(c.entry);

    EXPECT_TRUE(
        install(MakePackageBytes({{c.entry, content}}), c.target, c.packageFile, c.soundsOnly));

    EXPECT_EQ(installed.message(), "");
    if (!c.written.empty()) {
        // Comparing the complete set shows that the file is where it belongs and also that no
        // second copy or stray file was written elsewhere.
        EXPECT_EQ(writtenFiles(), std::set<std::string>{c.written});
        EXPECT_EQ(readFile(root.file(c.written)), content);
        EXPECT_EQ(ModeOf(root.file(c.written)), c.mode);
        EXPECT_TRUE(logHas("Installing [" + root.file(c.written) + "]"));
    } else {
        EXPECT_EQ(writtenFiles(), std::set<std::string>{});
        // Guards against an entry that is announced as installed although nothing was written.
        EXPECT_FALSE(logHasPrefix("Installing ["));
    }
    if (c.logLine != nullptr) {
        EXPECT_TRUE(logHasPrefix(c.logLine)) << c.logLine;
    }
    EXPECT_TRUE(logHas("Installation Completed"));
}

const std::string VST = "home/Library/Audio/Plug-Ins/VST/";
const std::string AU = "home/Library/Audio/Plug-Ins/Components/";
const std::string AAX = "system/Library/Application Support/Avid/Audio/Plug-Ins/";
// Built from Data during static initialisation. Within one source file that runs in the order of
// definition, so Data has to stay above this line.
const std::string Cache = Data + "cache/";

INSTANTIATE_TEST_SUITE_P(
    Rules, EntryRulesTest,
    testing::Values(
        EntryCase{"MainGoesToProductWithLowerCaseExtension", "MAIN", "Pkg.bxp4", "x\\Readme.TXT",
                  Product + "x/Readme.txt", nullptr},
        EntryCase{"UnknownTargetGoesToProduct", "OTHER", "Pkg.bxp4", "a.dat", Product + "a.dat",
                  nullptr},
        EntryCase{"TopGoesToMusic", "TOP", "Pkg.bxp4", "Loops\\a.bin", "home/Music/Loops/a.bin",
                  nullptr},
        EntryCase{"MacAuGoesToUserAU", "MACAU", "Pkg.bxp4", "P4.component\\Contents\\Info.plist",
                  AU + "P4.component/Contents/Info.plist", nullptr},
        EntryCase{"BundleExecutableGets0755", "MACVST", "Pkg.bxp4",
                  "Bundle.vst\\Contents\\MacOS\\Bundle", VST + "Bundle.vst/Contents/MacOS/Bundle",
                  "Adjusted permissions", 0755},
        EntryCase{"AaxTargetWithAaxOn", "AAX", "Pkg.bxp4", "P4.aaxplugin\\Info.plist",
                  AAX + "P4.aaxplugin/Info.plist", nullptr, 0644, false, false, false, true},
        EntryCase{"AaxTargetWithAaxOffWritesNothing", "AAX", "Pkg.bxp4", "P4.aaxplugin\\Info.plist",
                  "", "Decompress P4.aaxplugin\\Info.plist~"},
        EntryCase{"AaxInPackageFileNameGoesToCache", "MAIN", "PL4_AAX.bxp4", "Docs\\Read.TXT",
                  Cache + "Docs/Read.txt", nullptr},
        EntryCase{"AaxInPackageFileNameIsCaseSensitive", "MAIN", "pl4_aax.bxp4", "a.dat",
                  Product + "a.dat", nullptr},
        EntryCase{"SoundsGoToDataFolder", "MAIN", "Pkg.bxp4", "data\\sounds\\Kick.WAV",
                  Data + "data/sounds/Kick.wav", nullptr},
        EntryCase{"SoundsGoToPreviousDataWithUsePL3", "MAIN", "Pkg.bxp4", "data\\sounds\\k.wav",
                  "pl3data/data/sounds/k.wav", nullptr, 0644, false, true},
        EntryCase{"SoundsPassedOverWithUsePL3AndNoPreviousData", "MAIN", "Pkg.bxp4",
                  "data\\sounds\\k.wav", "", nullptr, 0644, false, true, true},
        EntryCase{"SoundsOfAaxNamedPackageGoToCache", "MAIN", "SQ5_AAX.bxp4", "data\\sounds\\k.wav",
                  Cache + "data/sounds/k.wav", nullptr, 0644, false, true},
        EntryCase{"SoundsOnlyJobSkipsOtherEntries", "MAIN", "Pkg.bxp3", "Docs\\a.txt", "",
                  "Skipping Docs\\a.txt~", 0644, true},
        EntryCase{"SoundsOnlyJobInstallsSounds", "MAIN", "Pkg.bxp3", "data\\sounds\\k.wav",
                  Data + "data/sounds/k.wav", nullptr, 0644, true},
        EntryCase{"TopLevelFinderStoreSkipped", "MAIN", "Pkg.bxp4", ".DS_Store", "",
                  "Skipped finder store file"},
        EntryCase{"SlashSeparatedFinderStoreSkipped", "MAIN", "Pkg.bxp4", "a/b/.DS_Store", "",
                  "Skipped finder store file"},
        EntryCase{"BackslashSeparatedFinderStoreIsAFile", "MAIN", "Pkg.bxp4",
                  "data\\sounds\\.DS_Store", Data + "data/sounds/.ds_store", nullptr},
        EntryCase{"ZipEntryIgnored", "MAIN", "Pkg.bxp4", "x\\Docs.ZIP", "", "Ignoring ZIP file"},
        EntryCase{"PackagingModeReadsButWritesNothing", "MAIN", "Pkg.bxp4", "x\\a.txt", "",
                  "Decompress x\\a.txt~", 0644, false, false, false, false, true}),
    RowNames([](const EntryCase& c) { return std::string(c.name); }));

// ---------------------------------------------------------------- sequence

TEST_F(PackageInstallerTest, LogsAndReportsEveryStepOfAPackage) {
    const std::string package = MakePackageBytes({{"x\\a.txt", "A"}});
    // The log gives the entry as its index line does, with the compressed size. Deflated goes
    // through the same writer as the package, so the sizes agree.
    const std::string line = "x\\a.txt~" + std::to_string(Deflated("A").size());
    ASSERT_TRUE(install(package));

    const std::string destination = root.file(Product + "x/a.txt");
    // The whole log is compared, so an additional line, a missing one or a changed order fails.
    // The empty lines at both ends set one package apart from the next.
    EXPECT_EQ(log.LogLines(),
              (std::vector<std::string>{"", "Installing package [" + packagePath + "]",
                                        "Decompress " + line, "Installing [" + destination + "]",
                                        "Installation Completed", ""}));
    // The report goes its own way: it has steps the log lacks, and says "Saving" where the log
    // says "Installing".
    EXPECT_EQ(report.actions,
              (std::vector<std::string>{"Initialize", "Check manifest", "Decompress " + line,
                                        "Saving " + destination}));
}

TEST_F(PackageInstallerTest, AnEmptyIndexInstallsNothingAndSucceeds) {
    // With no streams the package is just the length prefix, four zero bytes.
    EXPECT_TRUE(install(RawPackage({})));
    EXPECT_EQ(writtenFiles(), std::set<std::string>{});
    EXPECT_TRUE(logHas("Installation Completed"));
}

// Streams lie back to back, so an entry that is not wanted must still be read past by its stored
// size. Otherwise the next entry would start in the middle of the skipped stream and fail to
// inflate. The first package covers ignored file kinds, the second the entries a sounds-only job
// leaves out.
TEST_F(PackageInstallerTest, EntriesPassedOverDoNotShiftTheEntriesAfterThem) {
    const std::string bulky = Pattern(5000);
    EXPECT_TRUE(install(MakePackageBytes(
        {{".DS_Store", bulky}, {"x\\Docs.zip", bulky}, {"x\\after.txt", "after"}})));
    EXPECT_TRUE(install(MakePackageBytes({{"Docs\\a.txt", bulky}, {"data\\sounds\\k.wav", "k"}}),
                        "MAIN", "Snd.bxp3", true));

    EXPECT_EQ(installed.message(), "");
    EXPECT_EQ(writtenFiles(),
              (std::set<std::string>{Product + "x/after.txt", Data + "data/sounds/k.wav"}));
    EXPECT_EQ(readFile(root.file(Product + "x/after.txt")), "after");
    EXPECT_EQ(readFile(root.file(Data + "data/sounds/k.wav")), "k");
}

TEST_F(PackageInstallerTest, StagedArchivesAreCopiedByteForByteAndFlagged) {
    // Neither archive is a valid package: they are never parsed.
    const std::string archive = "PK\x03\x04" + Pattern(600000) + std::string(3, '\0');
    // An archive from an earlier run is already there; staging has to replace it, not keep it or
    // append to it.
    writeFile(folders.Installer + "/pl4_plugins.zip", "older archive");

    EXPECT_TRUE(install(archive, "MACPL", "PL4_PLUGINS.bxp4"));
    EXPECT_TRUE(installer->pluginArchiveStaged());
    EXPECT_FALSE(installer->apsArchiveStaged());
    EXPECT_TRUE(logHas("Copying plugin archive"));

    // The added "aps" makes the two archives differ, so a copy that landed under the other's name
    // would be noticed.
    EXPECT_TRUE(install(archive + "aps", "MACAPP", "PL4_APP.bxp4"));
    EXPECT_TRUE(installer->apsArchiveStaged());
    EXPECT_TRUE(logHas("Copying APS archive"));

    EXPECT_EQ(readFile(folders.Installer + "/pl4_plugins.zip"), archive);
    EXPECT_EQ(readFile(folders.Installer + "/pl4_aps.zip"), archive + "aps");
    EXPECT_EQ(installed.message(), "");
    // Staging ends before the entry handling, so a successful copy does not log the completion
    // line.
    EXPECT_FALSE(logHas("Installation Completed"));
    // Nothing else: no temporary file stays behind.
    EXPECT_EQ(writtenFiles(), (std::set<std::string>{Product + "Installer/pl4_plugins.zip",
                                                     Product + "Installer/pl4_aps.zip"}));

    // The flags stay set across installations until this call, which resets both together.
    installer->clearStagedFlags();
    EXPECT_FALSE(installer->pluginArchiveStaged());
    EXPECT_FALSE(installer->apsArchiveStaged());
}

// ---------------------------------------------------------------- failures

TEST_F(PackageInstallerTest, ACorruptEntryFailsThePackageButTheOthersAreWritten) {
    // The damaged stream sits between two good ones. Its size in the index is correct, so the
    // installer can still find where c.txt begins.
    EXPECT_FALSE(install(RawPackage({{"a.txt", Deflated("A")},
                                     {"b.txt", "these bytes are no zlib stream"},
                                     {"c.txt", Deflated("C")}})));

    EXPECT_EQ(writtenFiles(), (std::set<std::string>{Product + "a.txt", Product + "c.txt"}));
    EXPECT_EQ(readFile(root.file(Product + "c.txt")), "C");
    // The returned message carries the package's file name in front, the log line below does not.
    EXPECT_TRUE(StartsWith(installed.message(), "[Pkg.bxp4] Decompression error! "))
        << installed.message();
    EXPECT_EQ(installed.message().find("\r\n"), std::string::npos) << "one error only";
    EXPECT_EQ(installed.code(), ErrorCode::Format);
    EXPECT_TRUE(logHasPrefix("Decompression error! "));
    // This line means that the installer got through the whole index, not that the package
    // succeeded. Use the status to tell success from failure.
    EXPECT_TRUE(logHas("Installation Completed"));
}

// The run's error text gains a line for each, in the order they happened;
// the first says what kind of failure the package had.
TEST_F(PackageInstallerTest, EveryFailureOfAPackageIsALineOfItsOwn) {
    // A plain file with the folder's name keeps the folder for blocked\b.txt from being created.
    writeFile(root.file(Product + "blocked"), "a file where a folder must go");
    EXPECT_FALSE(install(RawPackage({{"a.txt", "these bytes are no zlib stream"},
                                     {"blocked\\b.txt", Deflated("B")},
                                     {"c.txt", Deflated("C")}})));

    const std::string& text = installed.message();
    const std::size_t lineBreak = text.find("\r\n");
    // Has to be fatal: if the break were missing, npos + 2 would wrap round to 1 and the
    // comparison below would look at an unrelated piece of text.
    ASSERT_NE(lineBreak, std::string::npos) << text;
    EXPECT_TRUE(StartsWith(text, "[Pkg.bxp4] Decompression error! ")) << text;
    EXPECT_EQ(text.substr(lineBreak + 2),
              "[Pkg.bxp4] Path Error [" + root.file(Product + "blocked/b.txt") + "]");
    // The path error on its own gives ErrorCode::Disk, but the decompression error came first and
    // its code stays.
    EXPECT_EQ(installed.code(), ErrorCode::Format);
    EXPECT_EQ(readFile(root.file(Product + "c.txt")), "C");
}

// Unlike a corrupt entry or a folder that cannot be created, a failed write ends the installation.
// Here a.txt was finished before and stays, while c.txt is not reached and the completion line is
// missing.
TEST_F(PackageInstallerTest, AFileThatCannotBeWrittenStopsThePackageAtOnce) {
    // A folder where the file must go: the rename onto it fails.
    fs::create_directories(root.file(Product + "x/taken.txt"));
    EXPECT_FALSE(
        install(MakePackageBytes({{"a.txt", "A"}, {"x\\taken.txt", "T"}, {"c.txt", "C"}})));

    const std::string destination = root.file(Product + "x/taken.txt");
    EXPECT_EQ(writtenFiles(), std::set<std::string>{Product + "a.txt"});
    EXPECT_EQ(installed.message(), "[Pkg.bxp4] " + destination);
    EXPECT_TRUE(logHas(destination));
    EXPECT_FALSE(logHas("Installation Completed"));
}

// Calls the installer directly, since install() would first create the package that has to be
// missing here.
TEST_F(PackageInstallerTest, APackageThatCannotBeReadNamesTheReason) {
    TbxDownload job;
    job.Target = "MAIN";
    installed = installer->InstallPackage(report, folders.Cache + "/Missing.bxp4", job);
    EXPECT_FALSE(installed.ok());
    EXPECT_TRUE(StartsWith(installed.message(), "[Missing.bxp4] cannot open "))
        << installed.message();
    EXPECT_FALSE(logHas("Installation Completed"));
}

// A package with a file left out is not installed: it is not recorded, and
// the next run tries again.
TEST_F(PackageInstallerTest, AFolderThatCannotBeCreatedIsAPathErrorThatFailsThePackage) {
    writeFile(root.file(Product + "blocked"), "a file where a folder must go");
    EXPECT_FALSE(install(MakePackageBytes({{"blocked\\a.txt", "A"}, {"ok.txt", "ok"}})));

    const std::string text = "Path Error [" + root.file(Product + "blocked/a.txt") + "]";
    EXPECT_TRUE(logHas(text));
    // The blocking file is in the set because the test itself put it below the root; it must still
    // be there as a file. The entry after the failed one is installed.
    EXPECT_EQ(writtenFiles(), (std::set<std::string>{Product + "blocked", Product + "ok.txt"}));
    EXPECT_EQ(installed.message(), "[Pkg.bxp4] " + text);
    EXPECT_EQ(installed.code(), ErrorCode::Disk);
}

// Replacing a file keeps the permission bits the user or an earlier
// installation gave it; a new file gets 0644.
TEST_F(PackageInstallerTest, AReplacedFileKeepsItsPermissionBits) {
    writeFile(root.file(Product + "tools/run.sh"), "old");
    writeFile(root.file(Product + "tools/private.txt"), "old");
    // Neither mode equals the 0644 of a new file, so a replacement that simply took the default
    // would be caught, whether it adds rights (0600) or drops them (0750).
    fs::permissions(root.file(Product + "tools/run.sh"), fs::perms(0750));
    fs::permissions(root.file(Product + "tools/private.txt"), fs::perms(0600));

    EXPECT_TRUE(install(MakePackageBytes(
        {{"tools\\run.sh", "new"}, {"tools\\private.txt", "new"}, {"tools\\fresh.txt", "new"}})));

    auto mode = [&](const std::string& name) {
        return fs::status(root.file(Product + "tools/" + name)).permissions() & fs::perms::mask;
    };
    EXPECT_EQ(readFile(root.file(Product + "tools/run.sh")), "new");
    EXPECT_EQ(mode("run.sh"), fs::perms(0750));
    EXPECT_EQ(mode("private.txt"), fs::perms(0600));
    EXPECT_EQ(mode("fresh.txt"), fs::perms(0644));
}

// A few kilobytes of package that inflate to gigabytes: the entry is stopped
// at the limit, its partial file goes, and the package fails with the reason.
TEST_F(PackageInstallerTest, AnEntryInflatingPastTheLimitFailsThePackageAndLeavesNothing) {
    // Both parts of the limit must be exceeded. The additional 4 MiB carry the entry past the free
    // amount, and deflate packs a run of zeros roughly 1000 to 1, well above the 200 times in the
    // log line.
    const std::string zeros(InflateFreeBytes + 4 * 1024 * 1024, '\0');
    EXPECT_FALSE(install(MakePackageBytes({{"a.txt", "A"}, {"bomb.wav", zeros}, {"c.txt", "C"}})));

    const std::string destination = root.file(Product + "bomb.wav");
    // c.txt is missing as well: going over the limit stops the package like a failed write, and
    // what was written before it stays.
    EXPECT_EQ(writtenFiles(), std::set<std::string>{Product + "a.txt"}) << "no partial file";
    EXPECT_EQ(installed.message(), "[Pkg.bxp4] " + destination);
    EXPECT_TRUE(logHasPrefix("inflates past 64 MiB at more than 200 times")) << "the reason";
    EXPECT_FALSE(logHas("Installation Completed"));
}

// Entries that would land on the manager's own files: sllink.txt decides
// what uninstall deletes, installer.ini holds the install records,
// pelorin4.ini the product's settings; in the cache the downloads keep their
// package files, partial files and resume records.
struct ManagerFileEntry {
    const char* target;
    const char* packageFile;
    const char* entry;
    std::string okLandsIn; // where the package's harmless entry lands
};

class ManagerFileEntryTest : public PackageInstallerTest,
                             public testing::WithParamInterface<ManagerFileEntry> {};

TEST_P(ManagerFileEntryTest, IsRefusedAsUnsafeAndFailsThePackage) {
    const ManagerFileEntry& c = GetParam();
    const std::string sllink = root.file(Product + "sllink.txt");
    writeFile(sllink, "~/Library/Application Support/Pelorin4\n");

    EXPECT_FALSE(install(MakePackageBytes({{c.entry, "~/Documents\n"}, {"ok.txt", "ok"}}), c.target,
                         c.packageFile));

    EXPECT_EQ(readFile(sllink), "~/Library/Application Support/Pelorin4\n");
    std::set<std::string> written = writtenFiles();
    written.erase(Product + "sllink.txt");
    EXPECT_EQ(written, std::set<std::string>{c.okLandsIn + "ok.txt"});
    EXPECT_EQ(installed.message(),
              "[" + std::string(c.packageFile) + "] Unsafe entry name [" + c.entry + "]");
    EXPECT_EQ(installed.code(), ErrorCode::UnsafeEntry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ManagerFileEntryTest,
    testing::Values(
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "sllink.txt", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "SLLink.TXT", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "Installer\\installer.ini", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "installer\\log.txt", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "Installer\\homescreen.jpg", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "pelorin4.ini", Product},
        ManagerFileEntry{"MAIN", "Pkg.bxp4", "Pelorin4.INI", Product},
        ManagerFileEntry{"TOP", "Pkg.bxp4", "Pelorin4\\sllink.txt", "home/Music/"},
        ManagerFileEntry{"TOP", "Pkg.bxp4", "Pelorin4\\Installer\\installer.ini", "home/Music/"},
        ManagerFileEntry{"TOP", "Pkg.bxp4", "Pelorin3\\pelorin3.ini", "home/Music/"},
        ManagerFileEntry{"MAIN", "PL4_AAX.bxp4", "PL4_Core.bxp4", Data + "cache/"},
        ManagerFileEntry{"MAIN", "PL4_AAX.bxp4", "PL4_Core.bxp4.v3.part", Data + "cache/"},
        ManagerFileEntry{"MAIN", "PL4_AAX.bxp4", "PL4_Core.bxp4.v3.part.ranges", Data + "cache/"},
        ManagerFileEntry{"MAIN", "SQ5_AAX.bxp4", "SQ5_Sounds.BXP3", Data + "cache/"}),
    RowNames([](const ManagerFileEntry& c) {
        return std::string(c.target) + "_" + c.packageFile + "_" + c.entry;
    }));

// The manager's own files against their neighbours, which are a package's
// to write.
struct OwnFileCase {
    std::string destination;
    bool own;
};

class ManagerOwnFileTest : public testing::TestWithParam<OwnFileCase> {};

TEST_P(ManagerOwnFileTest, IsKnownByItsPath) {
    Folders folders = MakeFolders("/home/ann", "/sys");
    folders.Cache = folders.Data + "/cache";
    EXPECT_EQ(IsManagerOwnFile(folders, GetParam().destination), GetParam().own)
        << GetParam().destination;
}

const std::string HomeProduct = "/home/ann/Music/Pelorin4/";
const std::string HomeData = "/home/ann/Library/Application Support/Pelorin4Install/";

INSTANTIATE_TEST_SUITE_P(
    Paths, ManagerOwnFileTest,
    testing::Values(
        // settings, and the temporary files their atomic writes leave
        OwnFileCase{HomeProduct + "pelorin4.ini", true},
        OwnFileCase{HomeProduct + "PELORIN4.ini", true},
        OwnFileCase{HomeProduct + "pelorin4.ini.tmp-Ab12cd", true},
        OwnFileCase{HomeProduct + "sllink.txt", true}, OwnFileCase{HomeProduct + "sq5.mmf", true},
        OwnFileCase{"/home/ann/Music/Pelorin3/pelorin3.ini", true},
        OwnFileCase{HomeProduct + "Installer", true},
        OwnFileCase{HomeProduct + "Installer/installer.ini", true},
        OwnFileCase{HomeProduct + "installer/Instance.Lock", true},
        OwnFileCase{HomeProduct + "Installer/ledger.sqlite", true},
        OwnFileCase{HomeProduct + "Installer/ledger.sqlite-wal", true},
        OwnFileCase{HomeProduct + "Installer/pl4_plugins.zip", true},
        OwnFileCase{HomeData + "Offline/key.dat", true},
        OwnFileCase{HomeData + "offline/catalog.dat", true},
        OwnFileCase{HomeData + "Pelorin4Manager.app/Contents/MacOS/Pelorin4Manager", true},
        // the cache, both where it is before a run and during one
        OwnFileCase{HomeData + "cache/PL4_Core.bxp4", true},
        OwnFileCase{HomeData + "cache/PL4_Core.BXP4", true},
        OwnFileCase{HomeData + "cache/Sounds.bxp3", true},
        OwnFileCase{HomeData + "cache/PL4_Core.bxp4.v3.part", true},
        OwnFileCase{HomeData + "cache/PL4_Core.bxp4.v3.part.ranges", true},
        OwnFileCase{HomeData + "cache/PL4_Core.bxp4.v3.part.ranges.tmp-x1Y2z3", true},
        OwnFileCase{HomeData + "cache/.pm-0123456789ab.part", true},
        OwnFileCase{HomeData + "cache/test.txt", true},
        OwnFileCase{HomeData + "PL4_Core.bxp4", true},
        // what packages write
        OwnFileCase{HomeProduct + "pelorin4.ini.bak", false},
        OwnFileCase{HomeProduct + "Presets/pelorin4.ini", false},
        OwnFileCase{HomeProduct + "InstallerNotes.txt", false},
        OwnFileCase{HomeProduct + "logs/log.txt", false},
        OwnFileCase{HomeData + "data/sounds/Kick.bxp4", false},
        OwnFileCase{HomeData + "cache/P4.aaxplugin/Contents/Info.plist", false},
        OwnFileCase{HomeData + "cache/P4.aaxplugin/Contents/x.part", false},
        OwnFileCase{HomeData + "cache/Readme.txt", false},
        OwnFileCase{HomeData + "OfflineNotes.txt", false},
        OwnFileCase{"/home/ann/Library/Audio/Plug-Ins/VST/P4.vst/Contents/Info.plist", false}),
    RowNames([](const OwnFileCase& c) {
        return (c.own ? "own_" : "package_") + c.destination.substr(10);
    }));

// A backslash in the home folder's name is a character of that name: the
// entries land in the home, never in a folder the backslash would make.
TEST_F(PackageInstallerTest, AHomeWithABackslashInItsNameReceivesTheEntries) {
    folders = MakeFolders(root.file("ho\\me"), root.file("system"));
    folders.Cache = folders.Data + "/cache";
    fs::create_directories(folders.Cache);

    EXPECT_TRUE(install(MakePackageBytes({{"Docs\\a.txt", "A"}})));
    EXPECT_TRUE(
        install(MakePackageBytes({{"P4.aaxplugin\\Info.plist", "B"}}), "MAIN", "PL4_AAX.bxp4"));

    EXPECT_EQ(writtenFiles(),
              (std::set<std::string>{"ho\\me/Music/Pelorin4/Docs/a.txt",
                                     "ho\\me/Library/Application Support/Pelorin4Install/cache/"
                                     "P4.aaxplugin/Info.plist"}));
}

// Name sets that bxp verify refuses: the installer refuses them before it
// writes anything.
struct NameSetCase {
    const char* name;
    // Kept in a vector because the order in the package matters and names may occur twice.
    std::vector<std::pair<std::string, std::string>> entries;
    const char* refused; // the entry the error names
};

class NameSetTest : public PackageInstallerTest, public testing::WithParamInterface<NameSetCase> {};

TEST_P(NameSetTest, FailsThePackageWithNothingWritten) {
    const NameSetCase& c = GetParam();
    EXPECT_FALSE(install(MakePackageBytes(c.entries)));

    // Not even the first entry, harmless when taken alone, is written: the whole index is checked
    // beforehand.
    EXPECT_EQ(writtenFiles(), std::set<std::string>{});
    EXPECT_EQ(installed.message(), "[Pkg.bxp4] Unsafe entry name [" + std::string(c.refused) + "]");
    EXPECT_FALSE(logHas("Installation Completed"));
}

// For a repeated name the error gives the later entry, in its own spelling: "kit\hat.WAV", not
// "Kit\Hat.wav". When a name is used both as file and as folder, the error gives the entry below
// the folder, "a\b", in either order.
INSTANTIATE_TEST_SUITE_P(
    Sets, NameSetTest,
    testing::Values(
        NameSetCase{"SameNameTwice", {{"a\\b.txt", "1"}, {"a\\b.txt", "2"}}, "a\\b.txt"},
        NameSetCase{
            "SameButForCase", {{"Kit\\Hat.wav", "1"}, {"kit\\hat.WAV", "2"}}, "kit\\hat.WAV"},
        NameSetCase{"FileAndFolder", {{"a", "1"}, {"a\\b", "2"}}, "a\\b"},
        NameSetCase{"FolderAndFile", {{"a\\b", "2"}, {"a", "1"}}, "a\\b"}),
    RowNames([](const NameSetCase& c) { return std::string(c.name); }));

// ---------------------------------------------------------------- unsafe names

struct UnsafeCase {
    const char* name;
    const char* entry;  // "@OUT@" stands for the folder outside every base
    const char* linkAt; // relative to the root: a link to that folder, or nullptr
};

// Names are checked for the whole index before anything is written; a link
// on the way is found only when its entry is written.
bool NameItselfIsUnsafe(const UnsafeCase& c) {
    return c.linkAt == nullptr;
}

class UnsafeEntryTest : public PackageInstallerTest,
                        public testing::WithParamInterface<UnsafeCase> {};

// A second, harmless entry shows when the refusal happens. With a bad name nothing is written and
// the completion line is missing; with a link on the way, good.txt is still installed and the line
// is logged.
TEST_P(UnsafeEntryTest, IsNeverWrittenAndFailsThePackage) {
    const UnsafeCase& c = GetParam();
    // Outside the installation folders but still below the test's root, so a file that escaped
    // into it would appear in writtenFiles().
    const std::string outside = root.file("outside");
    fs::create_directories(outside);
    if (c.linkAt != nullptr) {
        // The folder that is to hold the link may not exist yet, and creating a link does not
        // create its parents.
        fs::create_directories(fs::path(root.file(c.linkAt)).parent_path());
        fs::create_directory_symlink(outside, root.file(c.linkAt));
    }
    const std::string entry = ReplaceAll(c.entry, "@OUT@", outside);

    EXPECT_FALSE(install(MakePackageBytes({{entry, "evil"}, {"ok\\good.txt", "good"}})));

    EXPECT_EQ(writtenFiles(), NameItselfIsUnsafe(c)
                                  ? std::set<std::string>{}
                                  : std::set<std::string>{Product + "ok/good.txt"});
    EXPECT_EQ(installed.message(), "[Pkg.bxp4] Unsafe entry name [" + entry + "]");
    EXPECT_TRUE(logHas("Unsafe entry name [" + entry + "]"));
    EXPECT_EQ(logHas("Installation Completed"), !NameItselfIsUnsafe(c));
}

// The parent elements are counted to end at the test's root, where writtenFiles() would see the
// file: from home/Music/Pelorin4, three steps up lead there, and the row that first enters "sub"
// needs four. In the last row the link replaces the "data" folder, so the path would leave the
// base one level above "sounds".
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeEntryTest,
    testing::Values(
        UnsafeCase{"ParentElements", "..\\..\\..\\evil.txt", nullptr},
        UnsafeCase{"ParentElementsAfterAFolder", "sub\\..\\..\\..\\..\\evil.txt", nullptr},
        UnsafeCase{"AbsoluteName", "@OUT@/evil.txt", nullptr},
        UnsafeCase{"LinkBelowTheProductFolder", "linked\\evil.txt", "home/Music/Pelorin4/linked"},
        UnsafeCase{"LinkBelowTheDataFolder", "data\\sounds\\evil.txt",
                   "home/Library/Application Support/Pelorin4Install/data"}),
    RowNames([](const UnsafeCase& c) { return std::string(c.name); }));

// A link in the place of the file itself is no reason to refuse the entry, unlike a link among its
// folders. The link is replaced by a regular file and its target keeps its content.
TEST_F(PackageInstallerTest, ALinkAtTheFileNameIsReplacedNotFollowed) {
    writeFile(root.file("outside/victim.txt"), "keep");
    fs::create_directories(root.file(Product + "x"));
    fs::create_symlink(root.file("outside/victim.txt"), root.file(Product + "x/victim.txt"));

    EXPECT_TRUE(install(MakePackageBytes({{"x\\victim.txt", "new"}})));

    EXPECT_EQ(readFile(root.file("outside/victim.txt")), "keep");
    EXPECT_FALSE(fs::is_symlink(root.file(Product + "x/victim.txt")));
    EXPECT_EQ(readFile(root.file(Product + "x/victim.txt")), "new");
}

// ---------------------------------------------------------------- mono companions

const std::string Stereo = Data + "data/sounds/Snare CS _s02.wav";
// The companion's name follows from the sample's: "CS " is dropped and "_s" becomes "_c", so
// "Snare CS _s02.wav" gives "Snare _c02.wav" in the same folder.
const std::string Mono = Data + "data/sounds/Snare _c02.wav";

struct MonoCase {
    std::size_t stereoSize;
    bool ok;
};

class MonoCompanionTest : public PackageInstallerTest,
                          public testing::WithParamInterface<MonoCase> {};

TEST_P(MonoCompanionTest, KeepsTheFirstChannelOrFailsThePackage) {
    const MonoCase& c = GetParam();
    const std::string stereo = Pattern(c.stereoSize);

    EXPECT_EQ(install(MakePackageBytes({{"data\\sounds\\Snare CS _s02.wav", stereo}})), c.ok);

    // The stereo file is complete in either case; a failed companion does not take it back.
    EXPECT_EQ(readFile(root.file(Stereo)), stereo);
    if (c.ok) {
        // Of each four bytes the first two are kept, counted from the very start of the file, with
        // no header treated apart.
        std::string expected;
        for (std::size_t i = 0; i < stereo.size(); ++i)
            if (i % 4 < 2)
                expected += stereo[i];
        EXPECT_EQ(readFile(root.file(Mono)), expected);
        EXPECT_TRUE(logHas("Extracting Snare CS _s02.wav..."));
        EXPECT_EQ(report.actions.back(), "CSTOCM [" + root.file(Stereo) + "]");
        EXPECT_EQ(installed.message(), "");
    } else {
        // No partial mono file may remain beside the sample when the extraction fails.
        EXPECT_EQ(writtenFiles(), std::set<std::string>{Stereo});
        EXPECT_EQ(installed.message(), "[Pkg.bxp4] " + root.file(Stereo));
        EXPECT_FALSE(logHas("Installation Completed"));
    }
}

// What counts is the rest after whole groups of four. 7 bytes keep 0, 1, 4 and 5; 600002 end in a
// complete pair and give 300002 bytes, over a length that tests block borders. 1 and 9 leave a
// single byte, half a pair, and fail, as does an empty file.
INSTANTIATE_TEST_SUITE_P(Sizes, MonoCompanionTest,
                         testing::Values(MonoCase{4, true}, MonoCase{7, true},
                                         MonoCase{600002, true}, MonoCase{0, false},
                                         MonoCase{1, false}, MonoCase{9, false}),
                         RowNames([](const MonoCase& c) {
                             return std::to_string(c.stereoSize) + "_bytes" + (c.ok ? "" : "_fail");
                         }));

// Spells the rule out with readable bytes, independent of the loop above: the last group has just
// the bytes 8 and 9, and both are kept.
TEST_F(PackageInstallerTest, TenStereoBytesGiveBytes0_1_4_5_8_9) {
    EXPECT_TRUE(install(MakePackageBytes({{"data\\sounds\\Snare CS _s02.wav", "0123456789"}})));
    EXPECT_EQ(readFile(root.file(Mono)), "014589");
}

TEST_F(PackageInstallerTest, AnExistingMonoFileIsNeverRewritten) {
    const std::string package =
        MakePackageBytes({{"data\\sounds\\Snare CS _s02.wav", "0123456789"}});
    // The first installation creates the companion; the rest of the test means nothing without it,
    // so this is fatal.
    ASSERT_TRUE(install(package));
    writeFile(root.file(Mono), "edited by the user");

    EXPECT_TRUE(install(package));

    EXPECT_EQ(readFile(root.file(Mono)), "edited by the user");
    const auto lines = log.LogLines();
    // The log holds the lines of both installations, so a count of one shows that the second did
    // not start an extraction.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extracting Snare CS _s02.wav..."), 1);
}

TEST_F(PackageInstallerTest, OnlyFileNamesWithBothMarksGetACompanion) {
    // The marks in a folder name do not count: the companion belongs beside
    // its sample.
    EXPECT_TRUE(install(MakePackageBytes({{"data\\sounds\\Kick _s01.wav", "0123"},
                                          {"data\\sounds\\Kick CS s01.wav", "0123"},
                                          {"data\\sounds\\Kit CS _s\\Hat.wav", "0123"}})));
    // The first name lacks "CS", the second lacks "_s", and the third has both in its folder only.
    // Their 4 bytes are a length that can be extracted, so a companion made by mistake would
    // appear here as an additional file.
    EXPECT_EQ(writtenFiles(), (std::set<std::string>{Data + "data/sounds/Kick _s01.wav",
                                                     Data + "data/sounds/Kick CS s01.wav",
                                                     Data + "data/sounds/Kit CS _s/Hat.wav"}));
}

} // namespace
