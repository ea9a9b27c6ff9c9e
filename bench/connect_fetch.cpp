// Fetches the given addresses one after the other through the manager's
// request pool, with its settings (redirects followed, each answer awaited
// before the next request), and prints how long that took.
//
//   connect-fetch --ca CA_FILE URL...
//
// Exits with 1 when a request brings no answer, 2 on unusable arguments.

#include "app/Manager.h"
#include "base/Log.h"
#include "engine/http/RequestPool.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::app;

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

    RequestPool pool{WorkerHttpSettings(caFile)};
    pool.start();
    pool.setFollowRedirects(true);
    const CancelToken never;

    const auto start = std::chrono::steady_clock::now();
    for (const std::string& url : urls) {
        std::promise<TextAnswer> answered;
        pool.fetchText(url, never, [&answered](TextAnswer a) { answered.set_value(std::move(a)); });
        const TextAnswer answer = answered.get_future().get();
        if (!answer.ok()) {
            std::fprintf(stderr, "%s: %s\n", url.c_str(), answer.message().c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%zu requests in %.1f ms\n", urls.size(), elapsed.count());
    return 0;
}
