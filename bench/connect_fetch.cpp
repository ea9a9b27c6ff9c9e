// Fetches the given addresses one after the other through the manager's
// worker thread, the way Connect does (redirects followed, one request at a
// time, the caller waiting for each answer), and prints how long that took.
//
//   connect-fetch --ca CA_FILE URL...
//
// Exits with 1 when an answer is an "ERROR: " text, 2 on unusable arguments.

#include "app/Manager.h"
#include "base/Log.h"
#include "engine/TbxDLThread.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string caFile;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ca" && i + 1 < argc)
            caFile = argv[++i];
        else
            urls.push_back(arg);
    }
    if (urls.empty()) {
        std::fprintf(stderr, "usage: connect-fetch --ca CA_FILE URL...\n");
        return 2;
    }

    Log log; // never opened: the figures are all this program reports
    TbxDLThread worker{log, WorkerHttpSettings(caFile)};
    worker.start();
    worker.resetForConnect();

    const auto start = std::chrono::steady_clock::now();
    for (const std::string& url : urls) {
        const std::string answer = worker.fetchText(url);
        if (answer.rfind("ERROR: ", 0) == 0) {
            std::fprintf(stderr, "%s: %s\n", url.c_str(), answer.c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%zu requests in %.1f ms\n", urls.size(), elapsed.count());
    return 0;
}
