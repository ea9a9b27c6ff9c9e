#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "model/Fwd.h"

#include <functional>
#include <string>
#include <vector>

namespace pelorin::install {

// The section of installer.ini that holds a mode's records: the packages
// installed on this computer ("Packages"), or in packaging mode the packages
// stored for the offline package, which keep it current from run to run.
// Packaging installs nothing, so its records must never read as installed:
// each mode sees only its own.
[[nodiscard]] const char* RecordSection(bool packaging);
// The version on record for the package in that mode's section; -1 for none.
[[nodiscard]] int RecordedVersion(const base::IniFile& installerIni, const std::string& package,
                                  bool packaging);

// Packaging: writes the version of the job's stored package file among the
// offline package's records and saves installer.ini at once.
[[nodiscard]] base::Status RecordPackaged(base::IniFile& installerIni,
                                          const model::TbxDownload& job);

// Writes the job's installed version (and, withEdition, its edition) into
// installer.ini and saves it at once: a record that reached only memory would
// be lost with a crash, and the package fetched and installed again. An
// error when the version could not be recorded or saved.
[[nodiscard]] base::Status RecordInstalled(base::IniFile& installerIni,
                                           const model::TbxDownload& job, bool withEdition,
                                           base::Log& log);

// After the elevated step of a run, the packages that only it places (the
// jobs marked awaitsElevatedStep): when the step succeeded they are recorded
// as installed, in job order; when it failed, or did not run, they fail and
// nothing is recorded, so the next Connect proposes them again. Their marks
// are cleared. Returns the names of the packages that failed here; a record
// that could not be saved fails its job too and is logged.
std::vector<std::string> SettleStagedJobs(model::JobTable& jobs, base::IniFile& installerIni,
                                          bool stepSucceeded, base::Log& log);
// The same, with the step's outcome told job by job: placed(job) says
// whether the step put that job's files in place.
std::vector<std::string>
SettleStagedJobs(model::JobTable& jobs, base::IniFile& installerIni,
                 const std::function<bool(const model::TbxDownload&)>& placed, base::Log& log);

} // namespace pelorin::install
