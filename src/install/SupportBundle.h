#pragma once

#include "base/Result.h"
#include "model/Fwd.h"

#include <string>
#include <vector>

namespace pelorin::install {

// home + "/Documents/Pelorin 4 - Support Files.zip"
[[nodiscard]] std::string SupportBundlePath(const model::Folders& folders);

// Collects the manager's settings and logs for technical support into one zip
// file (entries flat, deflated): "installer.ini", "log.txt" (logLines, the
// in-memory log, saved first as "log.bak" in the installer folder), every
// "*.txt" file of the product folder's "logs" subfolder under its own name,
// "pelorin4.ini". A source that is missing or cannot be read is left out. The
// Documents folder is created when missing. Returns the bundle's path, or why
// the zip could not be written; an older bundle is replaced only by a
// complete new one.
[[nodiscard]] base::Result<std::string>
BuildSupportBundle(const model::Folders& folders, const std::vector<std::string>& logLines);

// The text of the "Email" prompt that tells the user where to send the bundle.
[[nodiscard]] std::string SupportPromptText(const std::string& supportEmail,
                                            const std::string& bundlePath);

} // namespace pelorin::install
