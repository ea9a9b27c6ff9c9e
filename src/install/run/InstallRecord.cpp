/*
 * Keeps the installer's ini file in step with what was packaged or installed, and settles jobs
 * whose record had to wait for an elevated step. Settling asks for each waiting job whether its
 * files were placed, records it through the same routine as a direct install, and sets its final
 * state from both results.
 */
#include "install/run/InstallRecord.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "model/JobTable.h"

namespace pelorin::install {

// Separate sections keep a version that was only packaged from counting as installed.
const char* RecordSection(bool packaging) {
    return packaging ? "OfflinePackages" : "Packages";
}

int RecordedVersion(const base::IniFile& installerIni, const std::string& package, bool packaging) {
    return installerIni.readInteger(RecordSection(packaging), package, -1);
}

base::Status RecordPackaged(base::IniFile& installerIni, const model::TbxDownload& job) {
    if (base::Status recorded =
            installerIni.writeInteger(RecordSection(true), job.dName, job.Version);
        !recorded.ok())
        return recorded;
    return installerIni.flush();
}

// Fails when the version cannot be written or the final flush fails; trouble with the edition is
// only logged.
base::Status RecordInstalled(base::IniFile& installerIni, const model::TbxDownload& job,
                             bool withEdition, base::Log& log) {
    // The package name was checked before the run used it: it is a key.
    if (base::Status recorded =
            installerIni.writeInteger(RecordSection(false), job.dName, job.Version);
        !recorded.ok())
        return recorded;
    // The edition names come from the manifest as they are; one that cannot
    // be a key only costs its record, not the installed package.
    if (withEdition && !job.editionID.empty()) {
        if (base::Status recorded =
                installerIni.writeString("Edition", job.editionID, job.editionname);
            !recorded.ok())
            log.WriteLog("Edition not recorded: " + recorded.message());
    }
    return installerIni.flush();
}

std::vector<std::string> SettleStagedJobs(model::JobTable& jobs, base::IniFile& installerIni,
                                          bool stepSucceeded, base::Log& log) {
    // A capturing lambda does not convert to bool, so this call picks the std::function overload
    // below instead of recursing.
    return SettleStagedJobs(
        jobs, installerIni, [stepSucceeded](const model::TbxDownload&) { return stepSucceeded; },
        log);
}

std::vector<std::string>
SettleStagedJobs(model::JobTable& jobs, base::IniFile& installerIni,
                 const std::function<bool(const model::TbxDownload&)>& placed, base::Log& log) {
    std::vector<std::string> failed;
    // The scan stops at the first slot not in use, so jobs must fill the table from the front
    // without gaps.
    for (std::size_t slot = 0; slot < model::JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        model::TbxDownload& job = jobs[slot];
        const model::StagedRecord awaited = job.awaitsElevatedStep;
        if (awaited == model::StagedRecord::None)
            continue;
        // Cleared whatever the outcome, so a second call does not settle the job again; the copy
        // in awaited still decides whether the edition is recorded.
        job.awaitsElevatedStep = model::StagedRecord::None;
        if (placed(job)) {
            const base::Status recorded = RecordInstalled(
                installerIni, job, awaited == model::StagedRecord::VersionAndEdition, log);
            if (recorded.ok()) {
                job.dState = model::DState::dsCompleted;
                continue;
            }
            log.WriteLog("Not recorded as installed [" + job.dName + "]: " + recorded.message());
        }
        // Reached when the files were not placed, and also when they were but the record failed:
        // the job then counts as failed too, and its name is returned.
        job.dState = model::DState::dsFailed;
        failed.push_back(job.dName);
    }
    return failed;
}

} // namespace pelorin::install
