#pragma once

#include "model/TbxDownload.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine {

// What the window shows of the worker, written by the run under one lock
// and read by the window in one go (TbxDLThread::progress).
struct WorkerProgress {
    bool active = false;    // dldActive: a download is in progress
    std::int64_t max = 0;   // dldMax: expected bytes of that download
    float completion = 0;   // dldCompletion: percent received
    std::int32_t speed = 0; // dldSpeed: bytes per millisecond (kB/s)
    std::string name;       // dldName: product name of the job downloading
    std::string lastAction; // LastAction
    std::int64_t currentBytes = 0;
    std::int64_t completedBytes = 0;
    // The installation run as a whole (see RunFigures).
    std::int32_t runSlot = -1;      // slot of the job the run is at; -1 before the first
    std::int64_t fileBytes = 0;     // bytes of that job's package file so far, resumed ones too
    std::int64_t finishedBytes = 0; // bytes of the package files the run has downloaded
    std::int64_t retryInMs = 0;     // > 0: a failed request is made again after this pause
    std::int64_t resumingFrom = 0;  // > 0: a request continues the file from this byte
    // The dState code of every slot of the run's jobs, as the run left them
    // at this moment; empty when no run has been carried out.
    std::vector<model::DState> dStates;
};

} // namespace pelorin::engine
