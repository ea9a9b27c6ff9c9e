#pragma once

#include "install/package/PackageReader.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Where each entry of a package lies, as the package reader finds it; the
// bytes pass through a file in dir.
inline std::vector<pelorin::install::PackageEntry> EntriesOf(const std::string& bytes,
                                                             const TempDir& dir) {
    const std::string path = dir.file("entries-of.bxp4");
    writeFile(path, bytes);
    pelorin::install::PackageReader reader;
    EXPECT_TRUE(reader.open(path).ok());
    return reader.entries();
}
