#pragma once

#include "model/JobTable.h"

#include <string>
#include <vector>

// What a job table holds, one line per job in use, for comparing two of them
// (before and after a step, or two Connects).
inline std::vector<std::string> JobLines(const pelorin::model::JobTable& jobs) {
    std::vector<std::string> lines;
    for (std::size_t slot = 0; slot < pelorin::model::JobTable::SlotCount; ++slot) {
        const pelorin::model::TbxDownload& job = jobs[slot];
        if (!job.InUse)
            continue;
        lines.push_back(std::to_string(slot) + " " + job.dName + " " +
                        std::to_string(job.ProductIndex) + " " +
                        std::to_string(static_cast<int>(job.iState.load())) + " " +
                        std::to_string(static_cast<int>(job.dState.load())) + " " + job.URL + " " +
                        std::to_string(job.Size) + " " + (job.Installed ? "1" : "0"));
    }
    return lines;
}
