#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

namespace pelorin::engine {

// The texts that report a failure of the installation run and of the
// worker's downloads, made from the failure where it is reported: the run
// carries the failure as a value up to there. The log and the run's error
// text have always shown them in these words; support reads them back.

// A package the run could not take further, with the action it was at (the
// status line's last action): "ERROR: <message> @ <action>".
[[nodiscard]] std::string RunErrorText(const base::Failure& failure, std::string_view at);

// The number a download failure's log line names for what the worker was
// doing: a single file, or the installation run.
enum class DownloadCommand { File = 1, Run = 3 };

// A download that failed, with the action it was at:
// "DLD ERROR CMD=<command>: <message> @ <action>".
[[nodiscard]] std::string DownloadErrorText(DownloadCommand command, const base::Failure& failure,
                                            std::string_view at);

// One line of a package's failure, named by its package file:
// "[<package file>] <message>".
[[nodiscard]] std::string PackageErrorLine(std::string_view packageFile,
                                           const base::Failure& failure);

} // namespace pelorin::engine
