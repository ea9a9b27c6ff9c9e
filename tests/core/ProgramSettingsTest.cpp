#include "app/ProgramSettings.h"

#include <gtest/gtest.h>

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

TEST(ProgramSettings, AMalformedFileGivesTheDefaultsAndSaysWhere) {
    ProgramSettings s;
    std::string error;
    EXPECT_FALSE(
        ParseProgramSettings("[Manager]\nServerBaseUrl=https://x/\nthis is not ini\n", s, &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_EQ(s.ServerBaseUrl, DefaultProgramSettings().ServerBaseUrl);
}
