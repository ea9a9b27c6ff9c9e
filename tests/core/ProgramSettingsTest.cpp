/*
 * Checks how settings text is parsed and which file it is taken from. ParseProgramSettings fills a
 * ProgramSettings from ini text, and on failure returns false with the defaults in it and the
 * reason in the error string. LoadProgramSettings picks the file: the one named by
 * PELORIN_MANAGER_CONF, then the one beside the program, then the system file, then the built-in
 * defaults. A named file that is missing gives the defaults, while a file that exists but cannot
 * be used gives an error. The loading tests set or clear the variable in a scope of their own, so
 * one case does not reach into the next.
 */
#include "app/ProgramSettings.h"
#include "base/TextEncoding.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::app;

namespace fs = std::filesystem;

// Keys count only under [Manager]: the MakerName under [Other] must not get through, and the
// unknown Colour is no error. The digit in MirrorHostWord1 is the index itself, counted from 0, so
// it sets the second word.
TEST(ProgramSettings, KnownKeysOverrideTheDefaultsAndUnknownOnesAreIgnored) {
    ProgramSettings s;
    std::string error;
    ASSERT_TRUE(ParseProgramSettings("; local servers\n[Manager]\n"
                                     "ServerBaseUrl = https://127.0.0.1:8443/\n"
                                     "MirrorHostWord1=MirrorB\nCaFile=/tmp/ca.pem\nColour=blue\n"
                                     "[Other]\nMakerName=Nobody\n",
                                     s, &error))
        << error;
    EXPECT_EQ(s.ServerBaseUrl, "https://127.0.0.1:8443/");
    EXPECT_EQ(s.MirrorHostWords[1], "mirrorb"); // host words compare in lower case
    EXPECT_EQ(s.CaFile, "/tmp/ca.pem");
    EXPECT_EQ(s.MakerName, DefaultProgramSettings().MakerName);
    EXPECT_EQ(s.SystemRoot, "");
}

TEST(ProgramSettings, UpdateKeyComesFromTheFileElseFromTheBuild) {
    // The value ends in "=", the character that also parts key from value, so the line must be
    // split at the first one only. The blank added after it in the file has to be trimmed.
    const std::string key = "Gb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
    ProgramSettings named, absent;
    ASSERT_TRUE(ParseProgramSettings("[Manager]\nManagerUpdatePublicKey = " + key + " \n", named));
    ASSERT_TRUE(ParseProgramSettings("[Manager]\nMakerName=Other\n", absent));

    EXPECT_EQ(named.ManagerUpdatePublicKey, key);
    EXPECT_EQ(absent.ManagerUpdatePublicKey, DefaultProgramSettings().ManagerUpdatePublicKey);
}

TEST(ProgramSettings, ConnectionsPerHostStaysWithinWhatAMirrorBears) {
    // Numbers are brought into the range 1 to 8: 0 becomes 1 and 500 becomes 8. Text that is no
    // number gives 2, the same as leaving the key out, and the file is still accepted.
    const std::vector<std::pair<std::string, int>> cases = {{"", 2},
                                                            {"ConnectionsPerHost=4\n", 4},
                                                            {"ConnectionsPerHost=0\n", 1},
                                                            {"ConnectionsPerHost=500\n", 8},
                                                            {"ConnectionsPerHost=many\n", 2}};
    for (const auto& [line, connections] : cases) {
        ProgramSettings s;
        ASSERT_TRUE(ParseProgramSettings("[Manager]\n" + line, s)) << line;
        EXPECT_EQ(s.ConnectionsPerHost, connections) << line;
    }
}

// A rate the administrator mistyped must not silently leave a shared line
// without its cap: the file is refused, naming the key.
TEST(ProgramSettings, MaxDownloadRateIsARateOrTheFileIsRefused) {
    // The suffixes count in powers of 1024: 500k is 500 * 1024 = 512000 and 2M is 2 * 1048576 =
    // 2097152. Without a suffix the number stands as it is. An empty value means the same as no
    // key, which is 0.
    const std::vector<std::pair<std::string, std::int64_t>> taken = {
        {"", 0},
        {"MaxDownloadRate=\n", 0},
        {"MaxDownloadRate=500k\n", 512000},
        {"MaxDownloadRate = 2M\n", 2097152},
        {"MaxDownloadRate=250000\n", 250000},
        {"MaxDownloadRate=0\n", 0}};
    for (const auto& [line, rate] : taken) {
        ProgramSettings s;
        ASSERT_TRUE(ParseProgramSettings("[Manager]\n" + line, s)) << line;
        EXPECT_EQ(s.MaxDownloadRate, rate) << line;
    }
    // "1kb" fails because a suffix is one letter. 1000 is a proper number but is refused too,
    // while 0 is taken, so small rates other than 0 are not rounded up or read as no limit.
    for (const std::string line :
         {"MaxDownloadRate=fast\n", "MaxDownloadRate=1kb\n", "MaxDownloadRate=1000\n"}) {
        ProgramSettings s;
        std::string error;
        // The valid ServerBaseUrl comes before the bad line, which shows that a refused file has
        // no partial effect: what was already read is dropped.
        EXPECT_FALSE(
            ParseProgramSettings("[Manager]\nServerBaseUrl=https://a/\n" + line, s, &error))
            << line;
        EXPECT_NE(error.find("MaxDownloadRate"), std::string::npos) << error;
        EXPECT_EQ(s.ServerBaseUrl, DefaultProgramSettings().ServerBaseUrl) << "the defaults";
    }
}

TEST(ProgramSettings, AFileSavedWithAByteOrderMarkIsReadAsText) {
    // In UTF-16 each ASCII letter has a zero byte beside it, so the text must be decoded before it
    // is split into lines. With UTF-8 an unremoved mark would stand in front of "[Manager]" and
    // spoil the section name.
    for (TextEncoding encoding :
         {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        ProgramSettings s;
        std::string error;
        ASSERT_TRUE(ParseProgramSettings(
            EncodeText("[Manager]\r\nServerBaseUrl=https://127.0.0.1:8443/\r\n", encoding), s,
            &error))
            << error;
        EXPECT_EQ(s.ServerBaseUrl, "https://127.0.0.1:8443/");
    }
}

TEST(ProgramSettings, AMalformedFileGivesTheDefaultsAndSaysWhere) {
    ProgramSettings s;
    std::string error;
    EXPECT_FALSE(
        ParseProgramSettings("[Manager]\nServerBaseUrl=https://x/\nthis is not ini\n", s, &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_EQ(s.ServerBaseUrl, DefaultProgramSettings().ServerBaseUrl);
}

TEST(ProgramSettings, TheNamedFileComesFirstThenTheOneBesideTheProgramThenTheDefaults) {
    TempDir dir;
    writeFile(dir.file("named.conf"), "[Manager]\nMakerName=Named\n");
    writeFile(dir.file("exe/pelorin-manager.conf"), "[Manager]\nMakerName=Beside\n");
    const std::string exeDir = dir.file("exe");
    {
        ScopedEnv env("PELORIN_MANAGER_CONF", dir.file("named.conf").c_str());
        EXPECT_EQ(LoadProgramSettings(exeDir).value().MakerName, "Named");
    }
    {
        ScopedEnv env("PELORIN_MANAGER_CONF", nullptr);
        EXPECT_EQ(LoadProgramSettings(exeDir).value().MakerName, "Beside");
        // Neither folder nor system file exists here. Passing a system path of its own keeps the
        // result independent of what is installed on the machine running the tests.
        EXPECT_EQ(LoadProgramSettings(dir.file("elsewhere"), dir.file("no-system.conf"))
                      .value()
                      .MakerName,
                  DefaultProgramSettings().MakerName);
    }
    {
        // A named file that is missing is not replaced by the one beside the
        // program: the defaults hold, and stderr says why.
        ScopedEnv env("PELORIN_MANAGER_CONF", dir.file("missing.conf").c_str());
        // The load still succeeds in this case, so stderr is the one place where the user learns
        // that the named file was not found.
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadProgramSettings(exeDir).value().MakerName,
                  DefaultProgramSettings().MakerName);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("missing.conf"), std::string::npos) << said;
    }
}

// A relative CaFile names a file beside the settings file, wherever the
// program is started from; an absolute one stays as it is.
TEST(ProgramSettings, ARelativeCaFileIsTakenFromTheSettingsFilesFolder) {
    TempDir dir;
    writeFile(dir.file("conf/relative.conf"), "[Manager]\nCaFile=certs/../ca.pem\n");
    writeFile(dir.file("conf/absolute.conf"), "[Manager]\nCaFile=/etc/ssl/ca.pem\n");
    writeFile(dir.file("conf/none.conf"), "[Manager]\nMakerName=None\n");
    fs::create_directories(dir.file("elsewhere"));
    // The working folder belongs to the whole process, so it is remembered here and put back after
    // the loop for the tests that follow.
    const fs::path before = fs::current_path();
    fs::current_path(dir.file("elsewhere"));
    // In the first case "certs/../ca.pem" comes out as conf/ca.pem although conf/certs does not
    // exist, so the path is shortened as text. The second names the settings file relative to the
    // working folder and still expects a full path. In the last, an unset CaFile must stay empty
    // and not turn into the folder's path.
    struct Case {
        std::string conf;
        std::string caFile;
    } cases[] = {{dir.file("conf/relative.conf"), dir.file("conf/ca.pem")},
                 {"../conf/relative.conf", dir.file("conf/ca.pem")},
                 {dir.file("conf/absolute.conf"), "/etc/ssl/ca.pem"},
                 {dir.file("conf/none.conf"), ""}};
    for (const Case& c : cases) {
        ScopedEnv env("PELORIN_MANAGER_CONF", c.conf.c_str());
        const Result<ProgramSettings> loaded = LoadProgramSettings(dir.file("exe"));
        ASSERT_TRUE(loaded.ok()) << loaded.message();
        EXPECT_EQ(loaded.value().CaFile, c.caFile) << c.conf;
    }
    fs::current_path(before);
}

// A settings file that is there but cannot be used must not send the program
// to the built-in servers and the real system folders: it is an error.
TEST(ProgramSettings, AFileThatExistsButCannotBeUsedIsAnError) {
    TempDir dir;
    writeFile(dir.file("bad.conf"), "[Manager]\nSystemRoot=/tmp/x\nnot a line of ini\n");
    // 5 << 20 is 5242880 line ends, above the limit of 4 MiB or 4194304 bytes. Blank lines are
    // valid ini, so the size is the reason for the error.
    writeFile(dir.file("huge.conf"),
              "[Manager]\nSystemRoot=/tmp/x\n" + std::string(std::size_t{5} << 20, '\n'));
    fs::create_directories(dir.file("folder.conf"));
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {{"bad.conf", "line 3 is neither a section nor a key"},
                 {"huge.conf", "larger than 4 MiB"},
                 {"folder.conf", "Is a directory"}};
    for (const Case& c : cases) {
        ScopedEnv env("PELORIN_MANAGER_CONF", dir.file(c.file).c_str());
        const Result<ProgramSettings> loaded = LoadProgramSettings(dir.file("exe"));
        ASSERT_FALSE(loaded.ok()) << c.file;
        const std::string start = "Cannot read the program settings " + dir.file(c.file) + ": ";
        // rfind with position 0 can match only at the very start, so this tests that the message
        // begins with the file's full path.
        EXPECT_EQ(loaded.message().rfind(start, 0), 0u) << loaded.message();
        // The search starts behind the prefix, so a file path that happens to contain the reason
        // cannot satisfy it.
        EXPECT_NE(loaded.message().find(c.reason, start.size()), std::string::npos)
            << loaded.message();
    }
}

TEST(ProgramSettings, TheSystemFileComesAfterTheNamedOneAndTheOneBesideTheProgram) {
    TempDir dir;
    const std::string system = dir.file("etc/pelorin-manager.conf");
    writeFile(system, "[Manager]\nMakerName=Site\n");
    writeFile(dir.file("named.conf"), "[Manager]\nMakerName=Named\n");
    writeFile(dir.file("exe/pelorin-manager.conf"), "[Manager]\nMakerName=Beside\n");
    // A program folder without a settings file of its own, so the search has to go on to the
    // system file.
    fs::create_directories(dir.file("bare"));

    struct Case {
        const char* named; // PELORIN_MANAGER_CONF, nullptr: not set
        std::string exeDir;
        std::string expected;
    };
    const std::string named = dir.file("named.conf");
    // The last case sets the variable to an empty string, which must count as not set: the system
    // file is used, not the defaults that a missing named file would give.
    for (const Case& c :
         {Case{named.c_str(), dir.file("exe"), "Named"},
          Case{named.c_str(), dir.file("bare"), "Named"}, Case{nullptr, dir.file("exe"), "Beside"},
          Case{nullptr, dir.file("bare"), "Site"}, Case{"", dir.file("bare"), "Site"}}) {
        ScopedEnv env("PELORIN_MANAGER_CONF", c.named);
        EXPECT_EQ(LoadProgramSettings(c.exeDir, system).value().MakerName, c.expected)
            << (c.named ? c.named : "(unset)") << " " << c.exeDir;
    }
}
