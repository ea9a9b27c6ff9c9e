// Fetches the given addresses through the manager's request pool, with its
// settings (redirects followed), in rounds: the requests of one round go out
// together, and the next round starts once every answer of the one before is
// in, as Connect asks (the login; then the status files, locations and
// catalog; then the manifests). Rounds are separated by "--then"; with
// "--then" between every two addresses they are fetched one after the other.
// Prints how long that took.
//
//   connect-fetch --ca CA_FILE URL... [--then URL...]...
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
    std::vector<std::vector<std::string>> rounds(1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ca" && i + 1 < argc)
            caFile = argv[++i];
        else if (arg == "--then")
            rounds.emplace_back();
        else
            rounds.back().push_back(arg);
    }
    std::size_t count = 0;
    for (const std::vector<std::string>& round : rounds) {
        if (round.empty()) {
            std::fprintf(stderr, "usage: connect-fetch --ca CA_FILE URL... [--then URL...]...\n");
            return 2;
        }
        count += round.size();
    }

    RequestPool pool{WorkerHttpSettings(caFile)};
    pool.start();
    pool.setFollowRedirects(true);
    const CancelToken never;

    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<std::string>& round : rounds) {
        std::vector<std::promise<TextAnswer>> answered(round.size());
        for (std::size_t k = 0; k < round.size(); ++k)
            pool.fetchText(round[k], never,
                           [&answered, k](TextAnswer a) { answered[k].set_value(std::move(a)); });
        for (std::size_t k = 0; k < round.size(); ++k) {
            const TextAnswer answer = answered[k].get_future().get();
            if (!answer.ok()) {
                std::fprintf(stderr, "%s: %s\n", round[k].c_str(), answer.message().c_str());
                pool.stop(); // the others' completions must not reach answered
                return 1;
            }
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%zu requests in %zu rounds in %.1f ms\n", count, rounds.size(), elapsed.count());
    return 0;
}
