#include "app/OpenWithSystem.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// The opener receives the text as one argument, whatever it holds: a shell
// never sees it, so nothing in it runs.
TEST(OpenWithSystem, PassesTheTextAsOneUninterpretedArgument) {
    TempDir dir;
    const std::string opener = dir.file("xdg-open");
    writeFile(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
    const std::string text = "https://example.com/a?x=1&y=$(touch pwned) 'quoted' ; ls";
    OpenWithSystem(text);
    setenv("PATH", savedPath.c_str(), 1);

    EXPECT_EQ(readFile(dir.file("args")), "1|" + text + "|");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}
