#pragma once

#include "app/ProgramSettings.h"
#include "install/ledger/InstallationVerifier.h"

#include <string>
#include <vector>

namespace pelorin::app {

// The verify command from its start on: the folders below home, installer.ini
// and the ledger beside it (never created here), the start-up's roll-back of
// versions installer.ini does not record, then the check of the installed
// files. No network, no worker.
[[nodiscard]] install::VerifyReport VerifyInstallation(const ProgramSettings& settings,
                                                       const std::string& home,
                                                       const std::vector<std::string>& products,
                                                       const install::VerifyProgress& progress);

} // namespace pelorin::app
