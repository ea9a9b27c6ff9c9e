#pragma once

#include "model/JobTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::cli {

// A package the run was to install that did not end installed.
struct UnfinishedJob {
    std::string productName;
    std::string packageName; // the job's dName
    model::DState dState = model::DState::dsPending;
};

// The jobs the run took on (in use, iState isRun, Installed or not: a
// repair runs an installed package again) that did not end dsCompleted, in
// slot order. Packaging only stores the package file, so a job it stored
// stays dsInstalling; there that is its end too.
[[nodiscard]] std::vector<UnfinishedJob> UnfinishedJobs(const model::JobTable& jobs,
                                                        bool packaging);

// The name of a dState code as the product rows show it ("Pending", "Failed").
[[nodiscard]] std::string DownloadStateName(model::DState dState);

// "Not installed: Vintage Kits (Kit Definitions) [VK_Kits]: Pending".
[[nodiscard]] std::string UnfinishedLine(const UnfinishedJob& job, bool packaging);

} // namespace pelorin::cli
