#include "install/run/InstallRecord.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "model/JobTable.h"

Status RecordInstalled(IniFile& installerIni, const TbxDownload& job, bool withEdition, Log& log) {
    // The package name was checked before the run used it: it is a key.
    if (Status recorded = installerIni.writeInteger("Packages", job.dName, job.Version);
        !recorded.ok())
        return recorded;
    // The edition names come from the manifest as they are; one that cannot
    // be a key only costs its record, not the installed package.
    if (withEdition && !job.editionID.empty()) {
        if (Status recorded = installerIni.writeString("Edition", job.editionID, job.editionname);
            !recorded.ok())
            log.WriteLog("Edition not recorded: " + recorded.message());
    }
    return installerIni.flush();
}

std::vector<std::string> SettleStagedJobs(JobTable& jobs, IniFile& installerIni, bool stepSucceeded,
                                          Log& log) {
    std::vector<std::string> failed;
    for (std::size_t slot = 0; slot < JobTable::SlotCount && jobs[slot].InUse; ++slot) {
        TbxDownload& job = jobs[slot];
        const StagedRecord awaited = job.awaitsElevatedStep;
        if (awaited == StagedRecord::None)
            continue;
        job.awaitsElevatedStep = StagedRecord::None;
        if (stepSucceeded) {
            const Status recorded =
                RecordInstalled(installerIni, job, awaited == StagedRecord::VersionAndEdition, log);
            if (recorded.ok()) {
                job.dState = dsCompleted;
                continue;
            }
            log.WriteLog("Not recorded as installed [" + job.dName + "]: " + recorded.message());
        }
        job.dState = dsFailed;
        failed.push_back(job.dName);
    }
    return failed;
}
