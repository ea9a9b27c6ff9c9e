// Fetches one file in one stream the way a run fetches a package on an open
// line (a ranged download from one source: the file written as it arrives,
// its SHA-256 taken on the way), with the worker's HTTP settings, and checks
// its digest. Prints nothing on success.
//
//   single-stream --ca CA_FILE URL PART_PATH SHA256
//
// Exits with 1 when the download fails or brings another file, 2 on
// unusable arguments.

#include "app/Manager.h"
#include "base/Log.h"
#include "engine/download/RangedDownload.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::app;

int main(int argc, char** argv) {
    std::string caFile;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ca" && i + 1 < argc)
            caFile = argv[++i];
        else
            args.push_back(arg);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: single-stream --ca CA_FILE URL PART_PATH SHA256\n");
        return 2;
    }
    const HttpClientSettings http = WorkerHttpSettings(caFile);
    Log log;
    RangedDownload ranged(http, log, {}, {});
    const Result<RangedFetch> fetched =
        ranged.run("FILE", {{args[0], false}}, args[1], args[2], {});
    if (!fetched.ok()) {
        std::fprintf(stderr, "%s\n", fetched.message().c_str());
        return 1;
    }
    if (fetched.value().wholeFileOnly || fetched.value().file.sha256 != args[2]) {
        std::fprintf(stderr, "another file: %s\n", fetched.value().file.sha256.c_str());
        return 1;
    }
    return 0;
}
